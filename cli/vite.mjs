// @ts-check
// The Vite plugin of Corvane (`import corvane from 'corvane/vite'`):
//
// - pages get the client library as a classic script at /js/corvane.js, in the dev server and in
//   the build: the runtime serves that path with its globals in front (the window gives its own
//   pages the globals with the access token itself), and `import { os } from 'corvane'` in the page's modules uses the same client (the
//   module's own import of the classic library is left out of the page's modules);
// - `vite` (the dev server) also starts the application's window on the dev server, with
//   `corvane-cli dev --dev-url`, and ends with it. `corvane({ window: false })` leaves it out,
//   and so does `corvane-cli dev`, which starts Vite and then the window itself.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

const library = fileURLToPath(new URL('../client/corvane.js', import.meta.url));
const command = fileURLToPath(new URL('./corvane-cli.js', import.meta.url));
const CLASSIC = '\0corvane-classic-library';

export default function corvane({ path = '/js/corvane.js', window = true } = {}) {
  let root = process.cwd();
  let building = false;
  return {
    name: 'corvane',
    enforce: 'pre',
    // The package is served as it is: its module waits for the classic library, which a
    // bundler would move into a chunk of its own.
    config: () => ({ optimizeDeps: { exclude: ['corvane'] } }),
    configResolved(config) {
      root = config.root;
      building = config.command === 'build';
    },
    // The module loads the classic library only where the page has none, which never happens
    // with this plugin: the build leaves that import to the library's own address (no chunk is
    // made for it), and the dev server answers it with an empty module.
    resolveId(source, importer) {
      if (source === './corvane.js' && importer?.split('?')[0].endsWith('/client/corvane.mjs')) {
        return building ? { id: path, external: true } : CLASSIC;
      }
      return null;
    },
    load: (id) => (id === CLASSIC ? 'export {};' : null),
    transformIndexHtml: () => [{ tag: 'script', attrs: { src: path }, injectTo: 'head-prepend' }],
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        if (request.url?.split('?')[0] !== path) return next();
        response.setHeader('Content-Type', 'text/javascript');
        response.setHeader('Cache-Control', 'no-store');
        response.end(fs.readFileSync(library));
      });
      if (!window || !server.httpServer) return;
      server.httpServer.once('listening', () => {
        const url = server.resolvedUrls?.local[0];
        if (!url) return;
        // Started by `corvane-cli dev`, which opens the window itself once it knows the address.
        if (process.env.CORVANE_DEV_PARENT && typeof process.send === 'function') {
          process.send({ devUrl: url });
          return;
        }
        const app = spawn(process.execPath, [command, 'dev', root, `--dev-url=${url}`], { stdio: 'inherit' });
        server.httpServer.once('close', () => app.kill('SIGTERM'));
        // The window closed: the dev server ends with it, with its status.
        app.on('exit', (code, signal) => {
          if (signal === 'SIGTERM') return;
          server.close().finally(() => process.exit(code ?? 1));
        });
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: path.replace(/^\//, ''), source: fs.readFileSync(library, 'utf8') });
    },
  };
}
