// @ts-check
// The Corvane client library: every native method of the runtime as a promise-returning
// function, events, and the connection to the runtime.
//
// A classic script: <script src="/js/corvane.js"></script> defines the global `Corvane`. The
// runtime serves any path ending in corvane.js with its globals (CV_PORT, CV_TOKEN, ...) in
// front of the file, and window mode can inject it. corvane.mjs is the ES module of the same
// client; a page that loads both gets one client and one connection.
(function (root) {
  'use strict';

  if (root.Corvane && root.Corvane.version !== undefined && typeof root.Corvane.call === 'function') {
    return;
  }

  // The globals come from the script the runtime put in front of this file (then they may be
  // bindings of a module scope rather than properties of the global object) or from an earlier
  // script of the page. Where the window injected them (CV_GINJECTED), the served ones stay
  // undefined and the injected ones count: they are there on every load of the page.
  const injected = root.CV_GINJECTED === true;
  const pick = (local, name, type) => (typeof local === type ? local : injected && typeof root[name] === type ? root[name] : undefined);
  const globals = {
    token: pick(typeof CV_TOKEN !== 'undefined' ? CV_TOKEN : undefined, 'CV_TOKEN', 'string') ?? '',
    port: pick(typeof CV_PORT !== 'undefined' ? CV_PORT : undefined, 'CV_PORT', 'number') ?? 0,
    mode: pick(typeof CV_MODE !== 'undefined' ? CV_MODE : undefined, 'CV_MODE', 'string') ?? '',
    customMethods: pick(typeof CV_CMETHODS !== 'undefined' ? CV_CMETHODS : undefined, 'CV_CMETHODS', 'object') ?? [],
  };
  if (!Array.isArray(globals.customMethods)) globals.customMethods = [];

  // --- Base64 -----------------------------------------------------------------------------

  const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const encodeTable = new Uint8Array(64);
  const decodeTable = new Uint8Array(256).fill(255);
  for (let i = 0; i < 64; ++i) {
    encodeTable[i] = ALPHABET.charCodeAt(i);
    decodeTable[ALPHABET.charCodeAt(i)] = i;
  }
  // The codec that browsers are adding to Uint8Array (not yet in every engine, nor in TypeScript's
  // library).
  const Bytes64 = /** @type {any} */ (Uint8Array);
  const nativeFromBase64 = typeof Bytes64.fromBase64 === 'function';
  const nativeToBase64 = typeof Bytes64.prototype.toBase64 === 'function';
  const textEncoder = typeof TextEncoder === 'function' ? new TextEncoder() : null;
  const textDecoder = typeof TextDecoder === 'function' ? new TextDecoder() : null;

  function toBytes(value) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new TypeError('expected a Uint8Array, an ArrayBuffer or another view of bytes');
  }

  // The ASCII codes are written into a byte array and turned into a string in one step: no
  // string is built character by character.
  function encodeBase64(value) {
    const bytes = toBytes(value);
    if (nativeToBase64) return /** @type {any} */ (bytes).toBase64();
    const length = bytes.length;
    const out = new Uint8Array(Math.ceil(length / 3) * 4);
    let o = 0;
    let i = 0;
    for (const whole = length - (length % 3); i < whole; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out[o] = encodeTable[n >>> 18];
      out[o + 1] = encodeTable[(n >>> 12) & 63];
      out[o + 2] = encodeTable[(n >>> 6) & 63];
      out[o + 3] = encodeTable[n & 63];
      o += 4;
    }
    if (i < length) {
      const n = (bytes[i] << 16) | (i + 1 < length ? bytes[i + 1] << 8 : 0);
      out[o] = encodeTable[n >>> 18];
      out[o + 1] = encodeTable[(n >>> 12) & 63];
      out[o + 2] = i + 1 < length ? encodeTable[(n >>> 6) & 63] : 61;
      out[o + 3] = 61;
    }
    return textDecoder.decode(out);
  }

  // Standard Base64 with padding, as the runtime writes it. Anything else throws.
  function decodeBase64(text) {
    if (typeof text !== 'string') throw new TypeError('expected a Base64 string');
    if (nativeFromBase64) return Bytes64.fromBase64(text, { lastChunkHandling: 'strict' });
    if (text.length % 4 !== 0) throw new SyntaxError('Base64 text of a length that is not a multiple of 4');
    // Base64 is ASCII, so its UTF-8 bytes are its character codes; a non-ASCII character
    // becomes bytes that are not in the table and is refused below.
    const codes = textEncoder.encode(text);
    let end = codes.length;
    let padding = 0;
    while (padding < 2 && end > 0 && codes[end - 1] === 61) {
      --end;
      ++padding;
    }
    if (codes.length !== text.length || (padding > 0 && end % 4 === 0)) {
      throw new SyntaxError('invalid Base64 text');
    }
    const out = new Uint8Array((codes.length / 4) * 3 - padding);
    let bad = 0;
    let o = 0;
    let i = 0;
    for (const whole = end - (end % 4); i < whole; i += 4) {
      const a = decodeTable[codes[i]];
      const b = decodeTable[codes[i + 1]];
      const c = decodeTable[codes[i + 2]];
      const d = decodeTable[codes[i + 3]];
      bad |= a | b | c | d;
      const n = (a << 18) | (b << 12) | (c << 6) | d;
      out[o] = n >>> 16;
      out[o + 1] = (n >>> 8) & 255;
      out[o + 2] = n & 255;
      o += 3;
    }
    if (i < end) {
      const a = decodeTable[codes[i]];
      const b = decodeTable[codes[i + 1]];
      const c = end - i === 3 ? decodeTable[codes[i + 2]] : 0;
      bad |= a | b | c;
      const n = (a << 18) | (b << 12) | (c << 6);
      out[o] = n >>> 16;
      if (end - i === 3) out[o + 1] = (n >>> 8) & 255;
    }
    if (bad & 128) throw new SyntaxError('invalid Base64 text');
    return out;
  }

  // --- Errors -------------------------------------------------------------------------------

  class CorvaneError extends Error {
    constructor(code, message, method, data) {
      super(message);
      this.name = 'CorvaneError';
      this.code = code;
      this.method = method;
      // The whole answer of the runtime (some errors come with a `returnValue`), when there is one.
      this.data = data;
    }
  }

  function clientError(code, method, message) {
    return new CorvaneError(code, (method ? method + ': ' : '') + message, method, undefined);
  }

  // --- The methods of the runtime ---------------------------------------------------------

  // Member types: a trailing "!" marks a required member; "integer(MIN,MAX)" is an integer in
  // that range. `bytes` members take a Uint8Array, an ArrayBuffer or a view and travel raw in a
  // binary message, or as Base64 to a runtime that does not take binary messages; `textOrBytes`
  // members (TEXT_MEMBERS) take text too, and their bytes go as text to such a runtime. A method
  // whose arguments are not an object names the one type its argument must have ("array").
  // Results: `value` resolves with `returnValue`, `bytes` with `returnValue` decoded from
  // Base64, `image` with the clipboard image and its pixels decoded, `ok` with the answer
  // itself ({success, message}), `exit` with nothing once the runtime has gone.
  const NONE = null;
  // --- generated by tools/generate-api from the methods' rows: edit the rows, not this ---
  const METHODS = {
    app: {
      broadcast: [{ event: 'string!', data: 'any' }, 'ok'],
      exit: [{ code: 'integer(0,255)' }, 'exit'],
      getAutostart: [NONE, 'value'],
      getConfig: [NONE, 'value'],
      getLaunch: [NONE, 'value'],
      getProcessId: [NONE, 'value'],
      killProcess: [NONE, 'exit'],
      readProcessInput: [{ readAll: 'boolean' }, 'value'],
      setAutostart: [{ enabled: 'boolean!' }, 'ok'],
      writeProcessError: [{ data: 'string!' }, 'ok'],
      writeProcessOutput: [{ data: 'string!' }, 'ok'],
    },
    window: {
      beginDrag: [{ windowId: 'string' }, 'ok'],
      center: [{ windowId: 'string' }, 'ok'],
      close: [{ windowId: 'string' }, 'ok'],
      create: [{
        id: 'string',
        url: 'string',
        parent: 'string',
        modal: 'boolean',
        webProcess: 'string',
        title: 'string',
        width: 'integer',
        height: 'integer',
        x: 'integer',
        y: 'integer',
        hidden: 'boolean',
        resizable: 'boolean',
      }, 'value'],
      exitFullScreen: [{ windowId: 'string' }, 'ok'],
      focus: [{ windowId: 'string' }, 'ok'],
      getPosition: [{ windowId: 'string' }, 'value'],
      getSize: [{ windowId: 'string' }, 'value'],
      getTitle: [{ windowId: 'string' }, 'value'],
      hide: [{ windowId: 'string' }, 'ok'],
      isFullScreen: [{ windowId: 'string' }, 'value'],
      isMaximized: [{ windowId: 'string' }, 'value'],
      isMinimized: [{ windowId: 'string' }, 'value'],
      isVisible: [{ windowId: 'string' }, 'value'],
      list: [NONE, 'value'],
      maximize: [{ windowId: 'string' }, 'ok'],
      minimize: [{ windowId: 'string' }, 'ok'],
      move: [{ windowId: 'string', x: 'integer!', y: 'integer!' }, 'ok'],
      postMessage: [{ windowId: 'string!', event: 'string!', data: 'any' }, 'ok'],
      print: [{ windowId: 'string' }, 'ok'],
      setAlwaysOnTop: [{ windowId: 'string', onTop: 'boolean' }, 'ok'],
      setBadge: [{ windowId: 'string', count: 'count!' }, 'ok'],
      setBorderless: [{ windowId: 'string', borderless: 'boolean' }, 'ok'],
      setFullScreen: [{ windowId: 'string' }, 'ok'],
      setIcon: [{ windowId: 'string', icon: 'string!' }, 'ok'],
      setMainMenu: ['menu', 'ok'],
      setSize: [{
        windowId: 'string',
        width: 'integer',
        height: 'integer',
        minWidth: 'integer',
        minHeight: 'integer',
        maxWidth: 'integer',
        maxHeight: 'integer',
        resizable: 'boolean',
      }, 'ok'],
      setTitle: [{ windowId: 'string', title: 'string' }, 'ok'],
      show: [{ windowId: 'string' }, 'ok'],
      snapshot: [{ windowId: 'string', path: 'string!' }, 'ok'],
      unmaximize: [{ windowId: 'string' }, 'ok'],
      unminimize: [{ windowId: 'string' }, 'ok'],
    },
    computer: {
      getArch: [NONE, 'value'],
      getCPUInfo: [NONE, 'value'],
      getDisks: [NONE, 'value'],
      getDisplays: [NONE, 'value'],
      getGPUs: [NONE, 'value'],
      getHostname: [NONE, 'value'],
      getKernelInfo: [NONE, 'value'],
      getMachineId: [NONE, 'value'],
      getMemoryInfo: [NONE, 'value'],
      getMousePosition: [NONE, 'value'],
      getNetworkInterfaces: [NONE, 'value'],
      getOSInfo: [NONE, 'value'],
      sendKey: [{ key: 'integer!', state: 'string' }, 'ok'],
      setMouseGrabbing: [{ grabbing: 'boolean' }, 'ok'],
      setMousePosition: [{ x: 'integer!', y: 'integer!' }, 'ok'],
    },
    debug: {
      log: [{ message: 'string!', type: 'string' }, 'ok'],
    },
    filesystem: {
      access: [{ path: 'string!', mode: 'integer' }, 'ok'],
      appendBinaryFile: [{ path: 'string!', data: 'bytes!' }, 'ok'],
      appendFile: [{ path: 'string!', data: 'string!' }, 'ok'],
      chmod: [{ path: 'string!', mode: 'integer!' }, 'ok'],
      chown: [{ path: 'string!', uid: 'integer!', gid: 'integer!' }, 'ok'],
      copy: [{
        source: 'string!',
        destination: 'string!',
        recursive: 'boolean',
        overwrite: 'boolean',
        skip: 'boolean',
      }, 'ok'],
      createDirectory: [{ path: 'string!' }, 'ok'],
      createWatcher: [{ path: 'string!' }, 'value'],
      getAbsolutePath: [{ path: 'string!' }, 'value'],
      getJoinedPath: [{ paths: 'strings!' }, 'value'],
      getNormalizedPath: [{ path: 'string!' }, 'value'],
      getOpenedFileInfo: [{ id: 'integer!' }, 'value'],
      getOpenedFiles: [NONE, 'value'],
      getPathParts: [{ path: 'string!' }, 'value'],
      getPermissions: [{ path: 'string!' }, 'value'],
      getRelativePath: [{ path: 'string!', base: 'string' }, 'value'],
      getStats: [{ path: 'string!' }, 'value'],
      getUnnormalizedPath: [{ path: 'string!' }, 'value'],
      getWatchers: [NONE, 'value'],
      move: [{ source: 'string!', destination: 'string!' }, 'ok'],
      openFile: [{ path: 'string!' }, 'value'],
      readBinaryFile: [{ path: 'string!', pos: 'number', size: 'number' }, 'bytes'],
      readDirectory: [{ path: 'string!', recursive: 'boolean' }, 'value'],
      readFile: [{ path: 'string!', pos: 'number', size: 'number' }, 'value'],
      remove: [{ path: 'string!' }, 'ok'],
      removeWatcher: [{ id: 'integer!' }, 'value'],
      setPermissions: [{
        path: 'string!',
        mode: 'string',
        all: 'boolean',
        ownerAll: 'boolean',
        groupAll: 'boolean',
        othersAll: 'boolean',
        ownerRead: 'boolean',
        ownerWrite: 'boolean',
        ownerExec: 'boolean',
        groupRead: 'boolean',
        groupWrite: 'boolean',
        groupExec: 'boolean',
        othersRead: 'boolean',
        othersWrite: 'boolean',
        othersExec: 'boolean',
      }, 'value'],
      updateOpenedFile: [{ id: 'integer!', event: 'string!', data: 'number' }, 'ok'],
      writeBinaryFile: [{ path: 'string!', data: 'bytes!' }, 'ok'],
      writeFile: [{ path: 'string!', data: 'string!' }, 'ok'],
    },
    os: {
      execCommand: [{
        command: 'string!',
        stdIn: 'string',
        background: 'boolean',
        cwd: 'string',
        envs: 'stringMap',
      }, 'value'],
      getEnv: [{ key: 'string!' }, 'value'],
      getEnvs: [NONE, 'value'],
      getLocaleInfo: [NONE, 'value'],
      getPath: [{ name: 'string!' }, 'value'],
      getSpawnedProcesses: [NONE, 'value'],
      getTheme: [NONE, 'value'],
      open: [{ url: 'string!' }, 'ok'],
      registerShortcut: [{ id: 'string!', accelerator: 'string!', description: 'string' }, 'value'],
      setEnv: [{ key: 'string!', value: 'string!' }, 'ok'],
      setTray: [{
        menuItems: 'array',
        icon: 'string',
        useTemplateIcon: 'boolean',
        clickActivates: 'boolean',
      }, 'ok'],
      showFolderDialog: [{ title: 'string', defaultPath: 'string' }, 'value'],
      showMessageBox: [{
        title: 'string!',
        content: 'string!',
        icon: 'string',
        choice: 'string',
      }, 'value'],
      showNotification: [{
        title: 'string!',
        content: 'string!',
        icon: 'string',
        id: 'string',
        actions: 'array',
      }, 'ok'],
      showOpenDialog: [{
        title: 'string',
        multiSelections: 'boolean',
        filters: 'array',
        defaultPath: 'string',
      }, 'value'],
      showSaveDialog: [{
        title: 'string',
        forceOverwrite: 'boolean',
        filters: 'array',
        defaultPath: 'string',
      }, 'value'],
      spawnProcess: [{ command: 'string!', cwd: 'string', envs: 'stringMap' }, 'value'],
      trashItem: [{ path: 'string!' }, 'ok'],
      unregisterShortcut: [{ id: 'string!' }, 'ok'],
      updateSpawnedProcess: [{ id: 'integer!', event: 'string!', data: 'string' }, 'ok'],
    },
    storage: {
      clear: [NONE, 'ok'],
      getData: [{ key: 'string!' }, 'value'],
      getKeys: [NONE, 'value'],
      getSecret: [{ key: 'string!' }, 'value'],
      removeData: [{ key: 'string!' }, 'ok'],
      removeSecret: [{ key: 'string!' }, 'ok'],
      setData: [{ key: 'string!', data: 'string' }, 'ok'],
      setSecret: [{ key: 'string!', data: 'string' }, 'ok'],
    },
    events: {
      broadcast: [{ event: 'string!', data: 'any' }, 'ok'],
    },
    extensions: {
      broadcast: [{ event: 'string!', data: 'any' }, 'ok'],
      dispatch: [{ extensionId: 'string!', event: 'string!', data: 'any' }, 'ok'],
      getStats: [NONE, 'value'],
    },
    clipboard: {
      clear: [NONE, 'ok'],
      getFormat: [NONE, 'value'],
      readHTML: [NONE, 'value'],
      readImage: [NONE, 'image'],
      readText: [NONE, 'value'],
      writeHTML: [{ data: 'string!' }, 'ok'],
      writeImage: [{
        width: 'count!',
        height: 'count!',
        bpp: 'count!',
        bpr: 'count!',
        redMask: 'count!',
        greenMask: 'count!',
        blueMask: 'count!',
        redShift: 'count!',
        greenShift: 'count!',
        blueShift: 'count!',
        data: 'bytes!',
        alphaShift: 'count!',
        alphaMask: 'count!',
      }, 'ok'],
      writeText: [{ data: 'string!' }, 'ok'],
    },
    resources: {
      extractDirectory: [{ path: 'string!', destination: 'string!' }, 'ok'],
      extractFile: [{ path: 'string!', destination: 'string!' }, 'ok'],
      getFiles: [NONE, 'value'],
      getStats: [{ path: 'string!' }, 'value'],
      readBinaryFile: [{ path: 'string!' }, 'bytes'],
      readFile: [{ path: 'string!' }, 'value'],
    },
    server: {
      getMounts: [NONE, 'value'],
      mount: [{ path: 'string!', target: 'string!' }, 'ok'],
      unmount: [{ path: 'string!' }, 'ok'],
    },
    net: {
      request: [{
        url: 'string!',
        method: 'string',
        timeout: 'integer',
        params: 'stringMap',
        headers: 'stringMap',
        auth: 'object',
        body: 'textOrBytes',
        contentType: 'string',
        allowRedirects: 'boolean',
        encodePath: 'boolean',
        keepAlive: 'boolean',
      }, 'value'],
    },
    custom: {
      getMethods: [NONE, 'value'],
    },
    updater: {
      check: [NONE, 'value'],
      download: [NONE, 'value'],
      install: [{ restart: 'boolean' }, 'value'],
    },
  };
  // Members that are text in JSON: their bytes go as text to a runtime without binary messages.
  const TEXT_MEMBERS = { 'net.request': 'body' };
  // --- end of the generated method table ---

  // --- Arguments ----------------------------------------------------------------------------

  function describe(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'an array';
    if (typeof value === 'number' && !Number.isInteger(value)) return 'the number ' + value;
    if (typeof value === 'object') return value.constructor && value.constructor.name !== 'Object'
      ? 'a ' + value.constructor.name : 'an object';
    return 'a ' + typeof value;
  }

  function isPlainObject(value) {
    if (value === null || typeof value !== 'object') return false;
    const proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  const TYPE_CHECKS = {
    string: [(v) => typeof v === 'string', 'a string'],
    integer: [(v) => Number.isSafeInteger(v), 'an integer'],
    count: [(v) => Number.isSafeInteger(v) && v >= 0, 'an integer of 0 or more'],
    number: [(v) => typeof v === 'number' && Number.isFinite(v), 'a finite number'],
    boolean: [(v) => typeof v === 'boolean', 'true or false'],
    object: [isPlainObject, 'an object'],
    array: [Array.isArray, 'an array'],
    // A menu bar: the items, or {windowId, menu} for another window's.
    menu: [(v) => Array.isArray(v) || (isPlainObject(v) && Array.isArray(v.menu)),
           'an array of menu items, or {windowId, menu}'],
    strings: [(v) => Array.isArray(v) && v.every((s) => typeof s === 'string'), 'an array of strings'],
    stringMap: [(v) => isPlainObject(v) && Object.values(v).every((s) => typeof s === 'string'),
                'an object of strings'],
    bytes: [isBytes, 'a Uint8Array, an ArrayBuffer or another view of bytes'],
    // Text as it is, or bytes sent raw (a runtime that takes no binary messages gets their UTF-8
    // reading as text).
    textOrBytes: [(v) => typeof v === 'string' || isBytes(v), 'a string, a Uint8Array, an ArrayBuffer or another view of bytes'],
    any: [() => true, 'any value'],
  };

  // "integer(MIN,MAX)": an integer in that range.
  function checkOf(type) {
    if (Object.prototype.hasOwnProperty.call(TYPE_CHECKS, type)) return TYPE_CHECKS[type];
    const range = /^integer\((-?\d+),(-?\d+)\)$/.exec(type);
    const min = Number(range[1]);
    const max = Number(range[2]);
    TYPE_CHECKS[type] = [(v) => Number.isSafeInteger(v) && v >= min && v <= max,
      'an integer from ' + min + ' to ' + max];
    return TYPE_CHECKS[type];
  }

  // The member that holds the bytes of the arguments that prepare() returned.
  const bytesMembers = new WeakMap();

  // Checks the arguments against the method's members and returns the `data` to send (a copy,
  // with Uint8Array views, when it holds bytes). Throws a CorvaneError that says what is wrong.
  function prepare(method, members, data) {
    const invalid = (text) => clientError('CE_CL_INVARGS', method, text);
    if (members === NONE) {
      if (data !== undefined && data !== null && !isPlainObject(data)) {
        throw invalid('takes no arguments, got ' + describe(data));
      }
      return undefined;
    }
    if (typeof members === 'string') {
      if (!checkOf(members)[0](data)) throw invalid('takes ' + checkOf(members)[1] + ', got ' + describe(data));
      return data;
    }
    if (data === undefined || data === null) {
      data = {};
    } else if (!isPlainObject(data)) {
      throw invalid('takes one object argument ({' + Object.keys(members).join(', ') + '}), got ' + describe(data));
    }
    let encoded = null;
    for (const name in members) {
      const type = members[name];
      const required = type.charCodeAt(type.length - 1) === 33;
      const value = data[name];
      if (value === undefined || value === null) {
        if (required) throw invalid('the member "' + name + '" is required');
        continue;
      }
      const check = checkOf(required ? type.slice(0, -1) : type);
      if (!check[0](value)) {
        throw invalid('the member "' + name + '" must be ' + check[1] + ', got ' + describe(value));
      }
      if (check === TYPE_CHECKS.bytes || (check === TYPE_CHECKS.textOrBytes && typeof value !== 'string')) {
        if (encoded === null) encoded = Object.assign({}, data);
        encoded[name] = toBytes(value);
        bytesMembers.set(encoded, name);
      }
    }
    return encoded === null ? data : encoded;
  }

  // --- The connection -----------------------------------------------------------------------

  const settings = {
    timeout: 0,
    reconnect: globals.mode !== 'window',
    minReconnectDelay: 250,
    maxReconnectDelay: 10000,
  };

  const MAX_MESSAGE = 150 * 1024 * 1024;
  let socket = null;
  let state = 'closed';
  // The runtime's first message has come (or it was waited for long enough): calls go out.
  // `binaryOn`: that message said the runtime takes binary messages.
  let greeted = false;
  let greetTimer = 0;
  let binaryOn = false;
  // Binary messages with their bytes apart: a binary message whose header names bytes is
  // followed by a message that holds them and nothing else, which becomes the page's buffer
  // without a copy. `apart` is the header that waits for its bytes.
  const binaryQuery = 'binary=1&bytesApart=1';
  let bytesApart = false;
  let apart = null;
  // Large bytes over HTTP: a binary message whose header says "bytesAt" left its bytes at that
  // path of the page's own server, for one fetch. The messages after it wait, in order, until
  // it is delivered (`behind`).
  let behind = null;
  let nextId = 0;
  let attempts = 0;
  let reconnectTimer = 0;
  let closedByPage = false;
  let exitRequested = false;
  // Sent calls waiting for their reply, by id; calls made before the socket opened, in order.
  const pending = new Map();
  let queue = [];
  const listeners = new Map();
  const stateListeners = new Set();
  let readySettle = /** @type {any} */ (null);
  const ready = new Promise((resolve, reject) => (readySettle = { resolve, reject }));
  ready.catch(() => {});

  // Errors of the page's own handlers are reported to the page (window.onerror, the console)
  // and never break the library's callbacks.
  function report(error) {
    if (typeof root.reportError === 'function') {
      root.reportError(error);
    } else if (typeof console !== 'undefined') {
      console.error(error);
    }
  }

  function setState(next) {
    if (state === next) return;
    state = next;
    for (const handler of Array.from(stateListeners)) {
      try {
        handler(next);
      } catch (error) {
        report(error);
      }
    }
  }

  // The connect token goes as a subprotocol, not in the address, which proxies and servers
  // write to their logs; the runtime answers "corvane".
  function socketUrl() {
    const location = root.location;
    // The window's page may come from a development server: the runtime is the local one.
    if (!injected && location && (location.protocol === 'http:' || location.protocol === 'https:') && location.host) {
      // A page can only read the globals from its own origin, so the page's host is the
      // runtime's (or that of a proxy in front of it).
      // Large bytes come over HTTP from the runtime that serves the page, in a browser: its
      // WebSocket takes a large message at a fraction of its fetch's speed, where the window's
      // web view takes it as fast.
      return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/?' + binaryQuery +
        (globals.mode !== 'window' && typeof root.fetch === 'function' ? '&bytesOverHttp=1' : '');
    }
    return 'ws://127.0.0.1:' + globals.port + '/?' + binaryQuery;
  }

  function socketProtocols() {
    return ['corvane', 'corvane.token.' + connectToken()];
  }

  function noTokenReason() {
    return 'this page has no access token (CV_TOKEN is empty: ' +
      (globals.mode === 'browser' || globals.mode === 'chrome'
        ? 'in ' + globals.mode + ' mode only the browser the runtime opened gets it, at 127.0.0.1, and '
        : '') +
      'with tokenSecurity "one-time" the runtime gives it to the first page that loads its globals only)';
  }

  function connectToken() {
    const dot = globals.token.indexOf('.');
    return dot < 0 ? '' : globals.token.slice(dot + 1);
  }

  function open() {
    if (socket !== null || typeof root.WebSocket !== 'function' || !globals.token) return;
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
    setState('connecting');
    let ws;
    try {
      ws = new root.WebSocket(socketUrl(), socketProtocols());
    } catch (error) {
      report(error);
      onClose(null);
      return;
    }
    socket = ws;
    ws.binaryType = 'arraybuffer';
    greeted = false;
    binaryOn = false;
    bytesApart = false;
    apart = null;
    behind = null;
    ws.onopen = () => onOpen(ws);
    ws.onmessage = onMessage;
    ws.onclose = () => onClose(ws);
  }

  // Calls wait for the runtime's first message: a runtime that takes binary messages says so
  // first, and every runtime sends the page its own connect event at once.
  function onOpen(ws) {
    if (ws !== socket) return;
    attempts = 0;
    greetTimer = setTimeout(() => greet(ws), 2000);
  }

  function greet(ws) {
    if (ws !== socket || greeted) return;
    greeted = true;
    clearTimeout(greetTimer);
    greetTimer = 0;
    setState('open');
    const waiting = queue;
    queue = [];
    for (const record of waiting) {
      if (record.settled) continue;
      transmit(record);
    }
    readySettle.resolve();
  }

  // --- Binary messages: "CVB" and version 1, the header's length (32 bits, little-endian), the
  // header (the message as JSON, less its bytes, with "bytes": the JSON pointer of the member
  // that they fill), then the bytes, or, from a runtime that said "bytesApart", nothing, and
  // the bytes as the next message.

  function pointerTokens(pointer) {
    return pointer.split('/').slice(1).map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
  }

  // The message that a binary message carries and the place of its bytes (null when none);
  // null for anything else. `waits`: its bytes come apart, as the next message.
  function readBinary(buffer) {
    const all = new Uint8Array(buffer);
    if (all.length < 8 || all[0] !== 67 || all[1] !== 86 || all[2] !== 66 || all[3] !== 1) return null;
    const length = new DataView(buffer).getUint32(4, true);
    if (length > all.length - 8) return null;
    const message = JSON.parse(textDecoder.decode(all.subarray(8, 8 + length)));
    if (message === null || typeof message !== 'object') return null;
    if (typeof message.bytes !== 'string') return { message, at: null, waits: false };
    const read = { message, at: pointerTokens(message.bytes), text: message.bytesAs === 'text',
                   waits: bytesApart && typeof message.bytesAt !== 'string', from: message.bytesAt };
    delete message.bytes;
    delete message.bytesAs;
    delete message.bytesAt;
    if (typeof read.from === 'string') return read;
    // A copy of their own otherwise: the page may keep the bytes, or hand on their buffer.
    return read.waits ? read : placeBytes(read, all.slice(8 + length));
  }

  // The bytes of a binary message put where its header says: text as the string that JSON text
  // would have carried (`at` is then null), other bytes as they are.
  function placeBytes(read, bytes) {
    const at = read.at;
    let parent = read.message;
    for (let i = 0; i + 1 < at.length; ++i) parent = parent[at[i]];
    parent[at[at.length - 1]] = read.text ? textDecoder.decode(bytes) : bytes;
    return { message: read.message, at: read.text ? null : at };
  }

  // The bytes at `at` as Base64, where the page expects text (events, whole answers).
  function bytesAsText(message, at) {
    let parent = message;
    for (let i = 0; i + 1 < at.length; ++i) parent = parent[at[i]];
    const name = at[at.length - 1];
    parent[name] = encodeBase64(parent[name]);
  }

  function writeBinary(header, bytes) {
    const text = textEncoder.encode(JSON.stringify(header));
    const out = new Uint8Array(8 + text.length + (bytes === null ? 0 : bytes.length));
    out.set([67, 86, 66, 1]);
    new DataView(out.buffer).setUint32(4, text.length, true);
    out.set(text, 8);
    if (bytes !== null) out.set(bytes, 8 + text.length);
    return out;
  }

  // What a call sends: a binary message when it carries or asks for bytes and the runtime takes
  // them (an error then answers in its header too), JSON text otherwise.
  function encodeCall(record) {
    const data = record.data;
    const bytesName = record.bytesName;
    const wantsBytes = record.kind === 'bytes' || record.kind === 'image';
    if (binaryOn && textEncoder !== null && (bytesName !== null || wantsBytes)) {
      const header = { id: record.id, method: record.method, accessToken: globals.token };
      let bytes = null;
      if (bytesName !== null) {
        header.data = Object.assign({}, data);
        bytes = data[bytesName];
        delete header.data[bytesName];
        header.bytes = '/data/' + bytesName.replace(/~/g, '~0').replace(/\//g, '~1');
      } else if (data !== undefined) {
        header.data = data;
      }
      return writeBinary(header, bytes);
    }
    if (record.text !== null) return record.text;
    const sent = Object.assign({}, data);
    sent[bytesName] = TEXT_MEMBERS[record.method] === bytesName && textDecoder !== null
      ? textDecoder.decode(data[bytesName]) : encodeBase64(data[bytesName]);
    return JSON.stringify({ id: record.id, method: record.method, accessToken: globals.token, data: sent });
  }

  // Sends a call now; a call that cannot be sent is rejected with the reason.
  function transmit(record) {
    let message;
    try {
      message = encodeCall(record);
    } catch (error) {
      return fail(record, clientError('CE_CL_INVARGS', record.method, 'the arguments cannot be sent as JSON: ' + error.message));
    }
    const length = typeof message === 'string' ? message.length : message.byteLength;
    // The runtime closes a connection that sends more, which would fail every call in flight.
    if (length > MAX_MESSAGE) {
      return fail(record, clientError('CE_CL_INVARGS', record.method, 'the call is ' + length +
        (typeof message === 'string' ? ' characters' : ' bytes') +
        ' long, more than the runtime takes in one message (150 MiB)'));
    }
    record.text = null;
    record.data = null;
    pending.set(record.id, record);
    socket.send(message);
  }

  function fail(record, error) {
    if (record.settled) return;
    record.settled = true;
    if (record.timer) clearTimeout(record.timer);
    if (record.kind === 'exit') exitRequested = false;
    record.reject(error);
  }

  // A large answer is mostly one string (a file, its Base64, a response body), and the runtime
  // writes its members in key order: {"data":{"returnValue":"...","success":true},"id":...}.
  // When that string holds no escape, it is cut out as it stands and only the rest is parsed,
  // which spares the page a parse of every character of a file.
  const largeAnswer = 1 << 20;
  const answerHead = '{"data":{"returnValue":"';
  function parseMessage(text) {
    if (typeof text === 'string' && text.length > largeAnswer && text.startsWith(answerHead)) {
      const end = text.indexOf('"', answerHead.length);
      if (end > 0 && text.lastIndexOf('\\', end) < answerHead.length) {
        const message = JSON.parse(answerHead + text.slice(end));
        if (message !== null && typeof message === 'object' && message.data !== null &&
            typeof message.data === 'object') {
          message.data.returnValue = text.slice(answerHead.length, end);
          return message;
        }
      }
    }
    return JSON.parse(text);
  }

  function onMessage(event) {
    const ws = event.target;
    let message;
    let at = null;
    try {
      if (typeof event.data === 'string') {
        message = parseMessage(event.data);
      } else if (apart !== null) {
        // The bytes of the header before: the message's own buffer, not a copy.
        const read = placeBytes(apart, new Uint8Array(event.data));
        apart = null;
        message = read.message;
        at = read.at;
      } else {
        const read = readBinary(event.data);
        if (read === null) return;
        if (read.waits) {
          apart = read;
          return;
        }
        if (typeof read.from === 'string') {
          return deliverLater(ws, fetchBytes(read));
        }
        message = read.message;
        at = read.at;
      }
    } catch (error) {
      return;
    }
    if (behind !== null) return deliverLater(ws, Promise.resolve({ message, at }));
    deliver(ws, message, at);
  }

  // The bytes left at `read.from`, fetched and put in place; a reply whose bytes cannot be
  // fetched is answered with the error instead, an event is dropped.
  function fetchBytes(read) {
    return root.fetch(read.from, { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.arrayBuffer();
      })
      .then((buffer) => placeBytes(read, new Uint8Array(buffer)), (error) => {
        const message = read.message;
        if (typeof message.id === 'string') {
          message.data = { error: { code: 'CE_CL_INVREPL',
                                    message: 'the answer could not be read: its bytes could not be fetched (' + error.message + ')' } };
          return { message, at: null };
        }
        report(error);
        return null;
      });
  }

  // Messages are delivered in the order they came, after one whose bytes are still fetched.
  function deliverLater(ws, ready) {
    const previous = behind === null ? Promise.resolve() : behind;
    const mine = previous.then(() => ready).then((read) => {
      if (read !== null) deliver(ws, read.message, read.at);
    }).catch(report).finally(() => {
      if (behind === mine) behind = null;
    });
    behind = mine;
  }

  function deliver(ws, message, at) {
    if (message === null || typeof message !== 'object') return;
    if (!greeted && ws === socket) {
      if (message.binary === 1 && message.id === undefined && message.event === undefined) {
        binaryOn = true;
        bytesApart = message.bytesApart === true;
        return greet(ws);
      }
      greet(ws);
    }
    if (typeof message.id === 'string') {
      const record = pending.get(message.id);
      if (record !== undefined) {
        pending.delete(message.id);
        if (at !== null && record.kind !== 'bytes' && record.kind !== 'image') bytesAsText(message, at);
        settleReply(record, message.data);
      }
    } else if (typeof message.event === 'string') {
      // The runtime watches the application's files (--watch) and one changed. The window
      // reloads its own page.
      if (message.event === 'devReload' && !injected && root.location && typeof root.location.reload === 'function') {
        root.location.reload();
      }
      if (at !== null) bytesAsText(message, at);
      emit(message.event, message.data);
    }
  }

  // Uncaught errors, unhandled rejections and console.error as "Page: ..." lines of the log.
  // Sending never logs, so a failing send cannot come back here.
  function forwardPageErrors() {
    const text = (value) => {
      if (value instanceof Error) return value.stack || String(value);
      if (typeof value === 'string') return value;
      try {
        return JSON.stringify(value) ?? String(value);
      } catch (error) {
        return String(value);
      }
    };
    let sending = false;
    const forward = (message) => {
      if (sending) return;
      sending = true;
      try {
        send('debug.log', { message: 'Page: ' + message, type: 'ERROR' }, 'ok', 0).catch(() => {});
      } finally {
        sending = false;
      }
    };
    if (typeof root.addEventListener === 'function') {
      root.addEventListener('error', (event) => forward(text(event.error ?? event.message)));
      root.addEventListener('unhandledrejection', (event) => forward('unhandled rejection: ' + text(event.reason)));
    }
    if (typeof console !== 'undefined' && typeof console.error === 'function') {
      const original = console.error;
      console.error = function (...args) {
        forward(args.map(text).join(' '));
        return original.apply(this, args);
      };
    }
  }

  function settleReply(record, data) {
    record.settled = true;
    if (record.timer) clearTimeout(record.timer);
    // An answer to an exit means the runtime refused to end.
    if (record.kind === 'exit') exitRequested = false;
    if (data !== null && typeof data === 'object' && data.error !== undefined && data.error !== null) {
      const error = data.error;
      record.reject(new CorvaneError(String(error.code), String(error.message), record.method, data));
      return;
    }
    let result;
    try {
      result = shape(record.kind, data);
    } catch (error) {
      record.reject(clientError('CE_CL_INVREPL', record.method, 'the answer could not be read: ' + error.message));
      return;
    }
    record.resolve(result);
  }

  function shape(kind, data) {
    const value = data !== null && typeof data === 'object' ? data.returnValue : undefined;
    switch (kind) {
      case 'value':
        return value;
      case 'bytes':
        return value === undefined || value instanceof Uint8Array ? value : decodeBase64(value);
      case 'image':
        return value === null || value === undefined || value.data instanceof Uint8Array ? value
          : Object.assign({}, value, { data: decodeBase64(value.data) });
      case 'exit':
        return undefined;
      default:
        return data;
    }
  }

  function onClose(ws) {
    if (ws !== socket) return;
    socket = null;
    clearTimeout(greetTimer);
    greetTimer = 0;
    greeted = false;
    const lost = Array.from(pending.values());
    pending.clear();
    const retry = settings.reconnect && !closedByPage && !exitRequested && globals.token !== '';
    if (!retry) {
      lost.push(...queue);
      queue = [];
    }
    for (const record of lost) {
      if (record.settled) continue;
      record.settled = true;
      if (record.timer) clearTimeout(record.timer);
      if (record.kind === 'exit') {
        record.resolve(undefined);
      } else {
        record.reject(clientError('CE_CL_CONLOST', record.method,
          'the connection to the runtime was lost before the answer came'));
      }
    }
    if (retry) {
      const delay = Math.min(settings.maxReconnectDelay, settings.minReconnectDelay * 2 ** attempts);
      attempts = Math.min(attempts + 1, 30);
      setState('connecting');
      reconnectTimer = setTimeout(open, delay * (0.8 + Math.random() * 0.4));
    } else {
      setState('closed');
      readySettle.reject(clientError('CE_CL_CONLOST', '', 'the runtime cannot be reached'));
    }
  }

  function send(method, data, kind, timeout) {
    const id = String(++nextId);
    const bytesName = data !== null && typeof data === 'object' ? bytesMembers.get(data) || null : null;
    // Calls without bytes are checked at once; those with bytes when they are sent, in the form
    // that the runtime takes.
    let text = null;
    if (bytesName === null) {
      try {
        text = JSON.stringify({ id, method, accessToken: globals.token, data });
      } catch (error) {
        return Promise.reject(clientError('CE_CL_INVARGS', method, 'the arguments cannot be sent as JSON: ' + error.message));
      }
      // The runtime closes a connection that sends more, which would fail every call in flight.
      if (text.length > MAX_MESSAGE) {
        return Promise.reject(clientError('CE_CL_INVARGS', method, 'the call is ' + text.length +
          ' characters long, more than the runtime takes in one message (150 MiB)'));
      }
    }
    if (!globals.token) {
      return Promise.reject(clientError('CE_CL_NOTOKEN', method, noTokenReason()));
    }
    if (closedByPage || (state === 'closed' && typeof root.WebSocket !== 'function')) {
      return Promise.reject(clientError('CE_CL_CONLOST', method, 'the client is not connected to the runtime'));
    }
    return new Promise((resolve, reject) => {
      const record = { id, method, kind, resolve, reject, timer: 0, settled: false, text, data,
        bytesName };
      if (kind === 'exit') exitRequested = true;
      if (timeout > 0) {
        record.timer = setTimeout(() => {
          if (record.settled) return;
          record.settled = true;
          pending.delete(id);
          reject(clientError('CE_CL_TIMEOUT', method, 'no answer within ' + timeout + ' ms'));
        }, timeout);
      }
      if (state === 'open') {
        transmit(record);
      } else {
        queue.push(record);
        if (socket === null && reconnectTimer === 0) open();
      }
    });
  }

  function timeoutOf(method, options) {
    if (options === undefined || options === null) return settings.timeout;
    if (typeof options !== 'object') {
      throw clientError('CE_CL_INVARGS', method, 'the call options must be an object ({timeout}), got ' + describe(options));
    }
    const timeout = options.timeout;
    if (timeout === undefined) return settings.timeout;
    if (typeof timeout !== 'number' || !(timeout >= 0) || timeout === Infinity) {
      throw clientError('CE_CL_INVARGS', method, 'the time-out must be a number of milliseconds, 0 or more');
    }
    return timeout;
  }

  // --- Events -------------------------------------------------------------------------------

  // Events that come before the page listens wait for its first handler: the library connects
  // as soon as it loads, often before the page's modules have run, and the launch's appOpen (a
  // link or a file that started the application) comes as the connection opens.
  const HELD_UNTIL_HEARD = { appOpen: true };
  const held = new Map();

  function emit(name, data) {
    const handlers = listeners.get(name);
    if (handlers === undefined) {
      if (HELD_UNTIL_HEARD[name] === true) {
        if (!held.has(name)) held.set(name, []);
        held.get(name).push(data);
      }
      return;
    }
    for (const handler of Array.from(handlers)) {
      try {
        handler(data, name);
      } catch (error) {
        report(error);
      }
    }
  }

  function checkSubscription(name, handler) {
    if (typeof name !== 'string' || name === '') throw new TypeError('an event name must be a non-empty string');
    if (typeof handler !== 'function') throw new TypeError('an event handler must be a function');
  }

  function on(name, handler) {
    checkSubscription(name, handler);
    let handlers = listeners.get(name);
    if (handlers === undefined) listeners.set(name, (handlers = new Set()));
    handlers.add(handler);
    const waiting = held.get(name);
    if (waiting !== undefined) {
      held.delete(name);
      // After the caller has returned, as if the events came now; to the handlers there are then.
      Promise.resolve().then(() => {
        for (const data of waiting) emit(name, data);
      });
    }
    return () => off(name, handler);
  }

  function off(name, handler) {
    const handlers = listeners.get(name);
    if (handlers === undefined) return false;
    const removed = handlers.delete(handler);
    if (handlers.size === 0) listeners.delete(name);
    return removed;
  }

  function once(name, handler) {
    if (handler !== undefined) {
      checkSubscription(name, handler);
      const wrapper = (data, event) => {
        off(name, wrapper);
        handler(data, event);
      };
      return on(name, wrapper);
    }
    return new Promise((resolve) => {
      const wrapper = (data) => {
        off(name, wrapper);
        resolve(data);
      };
      on(name, wrapper);
    });
  }

  // --- The client ---------------------------------------------------------------------------

  function rowOf(method) {
    const dot = method.indexOf('.');
    const hasOwn = Object.prototype.hasOwnProperty;
    const namespace = method.slice(0, dot);
    const name = method.slice(dot + 1);
    return dot > 0 && hasOwn.call(METHODS, namespace) && hasOwn.call(METHODS[namespace], name)
      ? METHODS[namespace][name] : undefined;
  }

  function makeMethod(method, members, kind) {
    const fn = function (data, options) {
      let payload;
      let timeout;
      try {
        payload = prepare(method, members, data);
        timeout = timeoutOf(method, options);
      } catch (error) {
        return Promise.reject(error);
      }
      return send(method, payload, kind, timeout);
    };
    Object.defineProperty(fn, 'name', { value: method });
    Object.defineProperty(fn, 'method', { value: method });
    return fn;
  }

  const Corvane = {
    version: '1.0.0',
    CorvaneError,
    base64: { encode: encodeBase64, decode: decodeBase64 },
    ready,
    // The runtime's mode ("window", "browser", "cloud", "chrome"), also for modules, where the
    // globals are not global.
    mode: globals.mode,
    get state() {
      return state;
    },
    // Any method by name, with the runtime's whole answer ({success, returnValue, message}) as
    // the result; the arguments of a known method are checked as its own function checks them.
    call(method, data, options) {
      if (typeof method !== 'string' || method === '') {
        return Promise.reject(clientError('CE_CL_INVARGS', '', 'a method name must be a non-empty string'));
      }
      const row = rowOf(method);
      let payload = data;
      let timeout;
      try {
        if (row !== undefined) payload = prepare(method, row[0], data);
        timeout = timeoutOf(method, options);
      } catch (error) {
        return Promise.reject(error);
      }
      return send(method, payload, row !== undefined && row[1] === 'exit' ? 'exit' : 'raw', timeout);
    },
    configure(options) {
      if (!isPlainObject(options)) throw new TypeError('configure takes an object');
      for (const name of ['timeout', 'minReconnectDelay', 'maxReconnectDelay']) {
        if (options[name] === undefined) continue;
        if (typeof options[name] !== 'number' || !(options[name] >= 0) || options[name] === Infinity) {
          throw new TypeError(name + ' must be a number of milliseconds, 0 or more');
        }
        settings[name] = options[name];
      }
      if (options.reconnect !== undefined) {
        if (typeof options.reconnect !== 'boolean') throw new TypeError('reconnect must be true or false');
        settings.reconnect = options.reconnect;
      }
      return Object.assign({}, settings);
    },
    onStateChange(handler) {
      if (typeof handler !== 'function') throw new TypeError('a state handler must be a function');
      stateListeners.add(handler);
      return () => stateListeners.delete(handler);
    },
    // Opens the connection again after close(); calls made meanwhile are rejected.
    connect() {
      closedByPage = false;
      exitRequested = false;
      open();
      return new Promise((resolve, reject) => {
        if (state === 'open') return resolve();
        if (state === 'closed') return reject(clientError('CE_CL_CONLOST', '', 'the runtime cannot be reached'));
        const stop = Corvane.onStateChange((next) => {
          if (next === 'open') {
            stop();
            resolve();
          } else if (next === 'closed') {
            stop();
            reject(clientError('CE_CL_CONLOST', '', 'the runtime cannot be reached'));
          }
        });
      });
    },
    close() {
      closedByPage = true;
      clearTimeout(reconnectTimer);
      reconnectTimer = 0;
      if (socket !== null) {
        const ws = socket;
        onClose(ws);
        ws.close();
      } else {
        onClose(null);
      }
    },
  };

  for (const namespace in METHODS) {
    const functions = {};
    for (const name in METHODS[namespace]) {
      functions[name] = makeMethod(namespace + '.' + name, METHODS[namespace][name][0], METHODS[namespace][name][1]);
    }
    Corvane[namespace] = functions;
  }
  Object.assign(Corvane.events, { on, off, once });
  // The custom methods of this runtime build, as the globals list them.
  for (const name of globals.customMethods) {
    if (typeof name === 'string' && name !== '' && !(name in Corvane.custom)) {
      Corvane.custom[name] = makeMethod('custom.' + name, 'any', 'value');
    }
  }

  root.Corvane = /** @type {any} */ (Corvane);
  // The development loop (--watch): the page's errors reach the runtime's terminal. The window
  // sends those of its own pages itself.
  const dev = pick(typeof CV_DEV !== 'undefined' ? CV_DEV : undefined, 'CV_DEV', 'boolean') === true;
  if (dev && !injected && globals.token) forwardPageErrors();
  if (globals.token) {
    open();
  } else {
    readySettle.reject(clientError('CE_CL_NOTOKEN', '', noTokenReason()));
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
