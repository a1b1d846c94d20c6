import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

/** Groups library code into a few long-lived chunks; pages stay one module each. */
function vendorChunk(id: string): string | undefined {
  if (!id.includes("node_modules")) return undefined;
  if (/node_modules\/(react-dom|scheduler)\//.test(id)) return "react-dom";
  if (/node_modules\/react\//.test(id)) return "react";
  if (id.includes("node_modules/@mantine/hooks/")) return "mantine-hooks";
  if (id.includes("node_modules/@mantine/core/")) return "mantine-core";
  if (id.includes("node_modules/@heroicons/")) return "icons";
  return "vendor";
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
