// @ts-check
// A stand-in for the client library in tests of a page's code that run without the runtime
// (Node's test runner, Vitest): every native method answers with the handler the test gives,
// and the calls are recorded.
//
//   import { installMock } from 'corvane/mock';
//   const mock = installMock({ storage: { getData: ({ key }) => store[key] } });
//   const page = await import('../src/visits.js');   // its `import ... from 'corvane'` gets the mock
//
// installMock puts the mock where the library's module looks for the page's client
// (globalThis.Corvane), so the page's own imports of 'corvane' or of corvane.mjs hand it out; a
// module imported before that keeps the client it got. createMock makes one without installing it.

class CorvaneError extends Error {
  constructor(code, message, method, data) {
    super(message);
    this.name = 'CorvaneError';
    this.code = code;
    this.method = method;
    this.data = data;
  }
}

const NAMESPACES = ['app', 'window', 'computer', 'debug', 'filesystem', 'os', 'storage', 'events', 'extensions',
  'clipboard', 'resources', 'server', 'net', 'updater', 'custom'];

const base64 = {
  encode(bytes) {
    const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(ArrayBuffer.isView(bytes) ? bytes.buffer : bytes);
    let text = '';
    for (let i = 0; i < view.length; ++i) text += String.fromCharCode(view[i]);
    return btoa(text);
  },
  decode(text) {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
    return out;
  },
};

export function createMock(handlers = {}, { mode = 'window' } = {}) {
  if (handlers === null || typeof handlers !== 'object') throw new TypeError('the handlers must be an object of namespaces');
  for (const name of Object.keys(handlers)) {
    if (!NAMESPACES.includes(name)) throw new TypeError(`there is no namespace "${name}"; there are ${NAMESPACES.join(', ')}`);
  }
  const calls = [];
  const listeners = new Map();

  // A method answers what its handler returns (or the promise it returns); a handler that throws
  // rejects the call with what it threw, as a refusal of the runtime would. A method without a
  // handler rejects with CE_MK_NOHANDLR, which names it, so a test sees what the page called.
  const call = (method, args) => {
    calls.push({ method, args });
    const [namespace, name] = [method.slice(0, method.indexOf('.')), method.slice(method.indexOf('.') + 1)];
    const handler = handlers[namespace]?.[name];
    if (typeof handler !== 'function') {
      return Promise.reject(new CorvaneError('CE_MK_NOHANDLR', `${method}: the mock has no handler for it`, method));
    }
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const emit = (event, data) => {
    for (const handler of Array.from(listeners.get(event) ?? [])) handler(data, event);
  };
  const on = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => off(event, handler);
  };
  const off = (event, handler) => listeners.get(event)?.delete(handler) ?? false;
  const once = (event, handler) => {
    if (handler === undefined) return new Promise((resolve) => once(event, resolve));
    const wrapper = (data, name) => {
      off(event, wrapper);
      handler(data, name);
    };
    return on(event, wrapper);
  };

  const namespace = (name) => new Proxy({}, {
    get: (target, method) => {
      if (method in target || typeof method !== 'string') return target[method];
      const fn = (args) => call(`${name}.${method}`, args);
      Object.defineProperty(fn, 'name', { value: `${name}.${method}` });
      return (target[method] = fn);
    },
  });

  const client = {
    // What the library reports, so that its module hands out this client.
    version: 'mock',
    CorvaneError,
    base64,
    ready: Promise.resolve(),
    mode,
    state: 'open',
    call: (method, args) => call(method, args).then((returnValue) => ({ success: true, returnValue })),
    configure: (settings) => ({ timeout: 0, reconnect: false, minReconnectDelay: 250, maxReconnectDelay: 10000, ...settings }),
    onStateChange: () => () => false,
    connect: () => Promise.resolve(),
    close() {},
    // The calls made so far, in order: {method, args}.
    calls,
    // Sends the page an event, as the runtime would.
    emit,
  };
  for (const name of NAMESPACES) client[name] = namespace(name);
  Object.assign(client.events, { on, off, once });
  return client;
}

let installedBefore = null;

export function installMock(handlers, options) {
  const client = /** @type {any} */ (createMock(handlers, options));
  if (installedBefore === null) installedBefore = { had: 'Corvane' in globalThis, value: globalThis.Corvane };
  globalThis.Corvane = client;
  client.uninstall = () => {
    if (globalThis.Corvane !== client || installedBefore === null) return;
    if (installedBefore.had) globalThis.Corvane = installedBefore.value;
    else delete globalThis.Corvane;
    installedBefore = null;
  };
  return client;
}

export { CorvaneError };
