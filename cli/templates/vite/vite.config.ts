import { defineConfig } from 'vite';
import corvane from 'corvane/vite';

// The page's sources are built into www/, which the runtime serves (corvane.config.json's
// documentRoot). `npm run dev` starts this dev server (on 5173, or the next free port) and the
// application's window on it. `npm test` runs the unit tests of src/ (Vitest), then the
// application in its window (e2e/).
export default defineConfig({
  plugins: [corvane()],
  build: { outDir: 'www' },
  test: { include: ['src/**/*.test.ts'] },
});
