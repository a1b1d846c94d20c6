import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page weight yardstick: the smallest React page Vite builds.
export default defineConfig({ plugins: [react()], logLevel: "warn", build: { outDir: "dist", emptyOutDir: true } });
