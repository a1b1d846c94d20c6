import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["tests/unit/setup.ts"],
    css: false,
    restoreMocks: true,
    // jsdom renders of whole pages take seconds on a loaded two-core machine.
    testTimeout: 20_000,
  },
});
