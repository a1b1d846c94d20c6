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

/** What a reader needs of an observable: its state and its change notice. */
export type Readable<S> = Pick<Observable<S>, "getState" | "subscribe">;

/** The current state of an observable, re-rendering on every change. */
export function useObservable<S>(source: Observable<S>): S {
  return useSyncExternalStore(source.subscribe, source.getState, source.getState);
}

/**
 * One value derived from an observable's state, re-rendering only when that
 * value changes (compared with Object.is). `select` must return the same
 * value for the same state: a string, a number, or a part of the state
 * itself, never a new object.
 */
export function useSelected<S, T>(source: Readable<S>, select: (state: S) => T): T {
  const read = () => select(source.getState());
  return useSyncExternalStore(source.subscribe, read, read);
}
