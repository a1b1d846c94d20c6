import { useSyncExternalStore } from "react";

/**
 * A value that changes over time and tells its listeners. Each change
 * replaces the state object, so React can compare snapshots by identity.
 */
export class Observable<S> {
  private listeners = new Set<() => void>();

  constructor(private current: S) {}

  readonly getState = (): S => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected update(patch: Partial<S>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

/** The current state of an observable, re-rendering on every change. */
export function useObservable<S>(source: Observable<S>): S {
  return useSyncExternalStore(source.subscribe, source.getState, source.getState);
}
