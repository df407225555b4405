import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  // The views are written against React's API and rendered by Preact's
  // compatible runtime, a tenth of React's size: the entry chunk shrinks from
  // 270 KB to 100 KB, so each start parses and runs less and keeps a smaller
  // heap.
  resolve: {
    alias: [
      { find: /^react$/, replacement: "preact/compat" },
      { find: /^react-dom$/, replacement: "preact/compat" },
      { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
      { find: /^react\/jsx-runtime$/, replacement: "preact/jsx-runtime" },
      { find: /^react\/jsx-dev-runtime$/, replacement: "preact/jsx-runtime" },
    ],
  },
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
    // The theme's test reads the stylesheet's text (which is otherwise left out).
    css: { include: [/styles\.css/] },
  },
});
