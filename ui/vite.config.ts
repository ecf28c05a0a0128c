import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The window loads the built page from the embedded asset table; during development it may load
// the dev server on the loopback host at port 1420.
const CLOCK_TESTS = ["src/screens/overview/usageSummary.test.ts"];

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
    // Rendering whole screens in jsdom is slow on a loaded machine; correctness never depends on speed.
    testTimeout: 30000,
    setupFiles: ["src/testing/setup.ts"],
    projects: [
      {
        // Each file in a fresh VM context of a shared worker: as isolated as a process per file, without
        // loading jsdom anew for each (that was most of the run on two cores).
        extends: true,
        test: { name: "page", pool: "vmThreads", include: ["src/**/*.test.{ts,tsx}"], exclude: CLOCK_TESTS },
      },
      {
        // Files that set the process's time zone need a process of their own: threads share it.
        extends: true,
        test: { name: "clock", pool: "forks", include: CLOCK_TESTS },
      },
    ],
  },
});
