// The Corvane client library as an ES module:
//
//   import Corvane, { filesystem, os, events } from './js/corvane.mjs';
//
// It runs corvane.js beside it (which the runtime serves with its globals in front) and hands
// out the one client of the page, so a page that also loads corvane.js with a script tag, or
// gets it injected by the window, still has one client and one connection. When corvane.js
// cannot be loaded, `ready` and every call reject with "CE_CL_NOLIB" and say why, rather than
// the page never starting.
let failure = null;
try {
  await import('./corvane.js');
} catch (error) {
  failure = error;
}

class StandInError extends Error {
  constructor(code, message, method, data) {
    super(message);
    this.name = 'CorvaneError';
    this.code = code;
    this.method = method;
    this.data = data;
  }
}

// A client whose promises all reject with the reason the library is missing.
function missingLibrary() {
  const here = import.meta.url;
  const where = new URL('./corvane.js', here).href;
  const error = new StandInError('CE_CL_NOLIB', `the client library ${where} ` +
    (failure ? `could not be loaded (${failure.message})` : 'did not define the client') +
    '; corvane.js belongs beside corvane.mjs', '', undefined);
  const ready = Promise.reject(error);
  ready.catch(() => {});
  const calls = new Proxy({}, { get: () => () => Promise.reject(error) });
  return new Proxy({ CorvaneError: StandInError, ready, state: 'closed', call: () => Promise.reject(error) }, {
    get: (client, name) => (name in client ? client[name] : typeof name === 'string' ? calls : undefined),
  });
}

const Corvane = globalThis.Corvane ?? missingLibrary();

export default Corvane;
export const {
  CorvaneError, base64, ready,
  app, window, computer, debug, filesystem, os, storage, events, extensions, clipboard,
  resources, server, net, updater, custom,
} = Corvane;
