// @ts-check
// The Corvane client library as an ES module:
//
//   import Corvane, { filesystem, os, events } from './js/corvane.mjs';
//
// It hands out the one client of the page: the one corvane.js made when the page loaded it with a
// script tag or the window injected it, else the one of corvane.js beside this module, which it
// loads (the runtime serves it with its globals in front). A page therefore has one client and
// one connection however it gets the library. When corvane.js cannot be loaded, `ready` and
// every call reject with "CE_CL_NOLIB" and say why, rather than the page never starting.
//
// The module waits for nothing at its top level, so that it is evaluated at once in every
// engine, whatever imports it in which order: WebKitGTK (2.50) let a dynamic import of a module
// that was still waiting at its top level resolve before the module had run, and reading its
// exports then threw. Until corvane.js has run, the exports are stand-ins whose calls wait for
// it; then every export is the client's own (module exports are live bindings).

const isClient = (value) =>
  value !== null && typeof value === 'object' && value.version !== undefined && typeof value.call === 'function';

const NAMESPACES = ['app', 'window', 'computer', 'debug', 'filesystem', 'os', 'storage', 'events', 'extensions',
  'clipboard', 'resources', 'server', 'net', 'updater', 'custom'];

class StandInError extends Error {
  constructor(code, message, method, data) {
    super(message);
    this.name = 'CorvaneError';
    this.code = code;
    this.method = method;
    this.data = data;
  }
}

let Corvane;
let CorvaneError;
let base64;
let ready;
let app;
let window;
let computer;
let debug;
let filesystem;
let os;
let storage;
let events;
let extensions;
let clipboard;
let resources;
let server;
let net;
let updater;
let custom;

function bind(client) {
  Corvane = client;
  ({ CorvaneError, base64, ready, app, window, computer, debug, filesystem, os, storage, events, extensions,
    clipboard, resources, server, net, updater, custom } = client);
}

// The client of corvane.js beside this module, once it has run; rejects with CE_CL_NOLIB.
// Named apart so that bundlers do not take the address for an asset of their own to emit.
const LIBRARY = './corvane.js';

function load() {
  const where = new URL(LIBRARY, import.meta.url).href;
  const missing = (why) => new StandInError('CE_CL_NOLIB', `the client library ${where} ${why}; ` +
    'corvane.js belongs beside corvane.mjs', '', undefined);
  return import('./corvane.js').then(() => {
    if (!isClient(globalThis.Corvane)) throw missing('did not define the client');
    bind(globalThis.Corvane);
    return globalThis.Corvane;
  }, (error) => {
    throw missing(`could not be loaded (${error.message})`);
  });
}

// What the page has of the client while corvane.js loads: every call waits for the library and
// is then made, or rejects with the reason it is missing.
function standIn(library) {
  library.catch(() => {});
  const later = (pick) => (...args) => library.then((client) => pick(client)(...args));
  const namespace = (name) => new Proxy({}, {
    get: (target, method) => (method in target ? target[method]
      : typeof method === 'string' ? later((client) => client[name][method]) : undefined),
  });
  const client = { version: undefined, CorvaneError: StandInError, mode: '', state: 'connecting' };
  client.ready = library.then((real) => real.ready);
  client.ready.catch(() => {});
  for (const name of NAMESPACES) client[name] = namespace(name);
  client.call = later((real) => real.call);
  client.connect = later((real) => real.connect);
  client.configure = () => {
    throw new TypeError('configure() needs the client library loaded: await ready first');
  };
  client.close = () => library.then((real) => real.close(), () => {});
  client.onStateChange = (handler) => {
    let stop = null;
    let stopped = false;
    library.then((real) => {
      if (!stopped) stop = real.onStateChange(handler);
    }, () => {});
    return () => {
      stopped = true;
      return stop ? stop() : false;
    };
  };
  // A handler subscribed now hears every event from the connection's start: the library keeps
  // a launch's appOpen for the first handler.
  client.events.on = (name, handler) => {
    let stop = null;
    let stopped = false;
    library.then((real) => {
      if (!stopped) stop = real.events.on(name, handler);
    }, () => {});
    return () => {
      stopped = true;
      return stop ? stop() : false;
    };
  };
  client.events.once = (name, handler) => {
    if (handler === undefined) return library.then((real) => real.events.once(name));
    let stop = null;
    let stopped = false;
    library.then((real) => {
      if (!stopped) stop = real.events.once(name, handler);
    }, () => {});
    return () => {
      stopped = true;
      return stop ? stop() : false;
    };
  };
  client.events.off = (name, handler) => {
    library.then((real) => real.events.off(name, handler), () => {});
    return false;
  };
  client.base64 = new Proxy({}, {
    get: () => () => {
      throw new TypeError('base64 needs the client library loaded: await ready first');
    },
  });
  return client;
}

if (isClient(globalThis.Corvane)) {
  bind(globalThis.Corvane);
} else {
  bind(standIn(load()));
}

export {
  Corvane as default, CorvaneError, base64, ready, app, window, computer, debug, filesystem, os, storage, events,
  extensions, clipboard, resources, server, net, updater, custom,
};
