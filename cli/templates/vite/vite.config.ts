import { defineConfig } from 'vite';
import corvane from 'corvane/vite';

// The page's sources are built into www/, which the runtime serves (corvane.config.json's
// documentRoot). `npm run dev` starts this dev server and the application's window on it.
export default defineConfig({
  plugins: [corvane()],
  build: { outDir: 'www' },
  server: { port: 5173, strictPort: true },
});
