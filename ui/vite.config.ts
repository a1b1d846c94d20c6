import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

/**
 * React, which every page needs, stays one long-lived chunk. The kit and the
 * icons are left to the bundler: what the frame and the start page use goes
 * into the first load, what only another page uses comes with that page.
 */
function vendorChunk(id: string): string | undefined {
  if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "react";
  return undefined;
}

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: { manualChunks: vendorChunk },
    },
  },
  preview: { host: "127.0.0.1", strictPort: false },
});
