export * from "./schema";
export * from "./constants";
export * from "./format";
export { isDesktopApp, subscribeLive, subscribeEvent, signalMountedForBenchmark, BackendError, PageError } from "./bridge";
export * from "./commands";
export { demoCommand, demoAnswer, demoCallCount, DEMO_DELAY_MS, DEMO_PROFILE, rememberDemoProfile } from "./demo";
export * from "./fanCurve";
