import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset goes into the program's table, even the small ones.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    modulePreload: false,
  },
  // The tests read the script that the program injects into its pages.
  server: {
    fs: { allow: [".", "../src/framework"] },
  },
  test: {
    environment: "jsdom",
    // The flows' cases render whole views; on a loaded two-core machine a
    // case can take longer than the default five seconds.
    testTimeout: 30000,
  },
});
