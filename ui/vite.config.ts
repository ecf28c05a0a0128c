import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The window loads the built page from the embedded asset table; during development it may load
// the dev server on the loopback host at port 1420.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The content-security policy allows only the page's own script files: no inline helpers.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Rendering whole screens in jsdom is slow on a loaded machine; correctness never depends on speed.
    testTimeout: 30000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
