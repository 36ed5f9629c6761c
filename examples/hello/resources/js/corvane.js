// A small client for the Corvane native API. The runtime serves this file with its globals
// (CV_PORT, CV_TOKEN, ...) in front of it.
(function () {
  'use strict';
  if (typeof CV_TOKEN === 'undefined') {
    return;
  }
  const host = location.protocol.startsWith('http') ? location.host : '127.0.0.1:' + CV_PORT;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let socket = null;

  function connect() {
    if (!CV_TOKEN) {
      return Promise.reject(new Error('The runtime has already handed its token to another page.'));
    }
    const connectToken = CV_TOKEN.split('.')[1];
    socket = new WebSocket('ws://' + host + '/?connectToken=' + encodeURIComponent(connectToken));
    socket.addEventListener('message', (message) => {
      const payload = JSON.parse(message.data);
      if (payload.id !== undefined) {
        const resolve = pending.get(payload.id);
        pending.delete(payload.id);
        if (resolve) resolve(payload.data);
      } else if (payload.event) {
        for (const handler of listeners.get(payload.event) || []) handler(payload.data);
      }
    });
    socket.addEventListener('close', () => {
      for (const handler of listeners.get('close') || []) handler();
    });
    return new Promise((resolve, reject) => {
      socket.addEventListener('open', () => resolve());
      socket.addEventListener('error', () => reject(new Error('Cannot reach the runtime.')));
    });
  }

  window.Corvane = {
    ready: connect(),
    // Resolves with the method's result: {success, returnValue | message} or {error}.
    call(method, data) {
      return new Promise((resolve) => {
        const id = String(nextId++);
        pending.set(id, resolve);
        socket.send(JSON.stringify({ id, method, accessToken: CV_TOKEN, data }));
      });
    },
    on(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
    },
  };
})();
