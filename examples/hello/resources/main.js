// The sample page: reads the runtime's globals, connects to the native API and writes a line to
// the runtime's log when the button is pressed.
(function () {
  const status = document.getElementById('status');
  const button = document.getElementById('log');

  function show(text, kind) {
    status.textContent = text;
    status.className = kind || '';
  }

  if (typeof CV_PORT === 'undefined' || !CV_TOKEN) {
    show('The runtime did not hand this page its access token (is the page open twice?).', 'error');
    return;
  }
  document.getElementById('mode').textContent = CV_MODE;
  document.getElementById('port').textContent = String(CV_PORT);
  if (typeof CV_greeting === 'string') {
    document.getElementById('greeting').textContent = CV_greeting;
  }

  // The page may be served by the runtime (cloud, browser modes) or come from elsewhere.
  const host = location.protocol.startsWith('http') ? location.host : '127.0.0.1:' + CV_PORT;
  const connectToken = CV_TOKEN.split('.')[1];
  const socket = new WebSocket('ws://' + host + '/?connectToken=' + connectToken);
  const pending = new Map();
  let nextId = 1;

  function call(method, data) {
    return new Promise((resolve) => {
      const id = 'hello-' + nextId++;
      pending.set(id, resolve);
      socket.send(JSON.stringify({ id, method, accessToken: CV_TOKEN, data }));
    });
  }

  socket.addEventListener('message', (message) => {
    const reply = JSON.parse(message.data);
    if (reply.id && pending.has(reply.id)) {
      pending.get(reply.id)(reply.data);
      pending.delete(reply.id);
    }
  });
  socket.addEventListener('open', () => {
    show('Connected to the runtime.', 'ok');
    button.disabled = false;
  });
  socket.addEventListener('close', () => {
    show('The runtime closed the connection.', 'error');
    button.disabled = true;
  });

  button.addEventListener('click', async () => {
    const result = await call('debug.log', { message: 'Hello from the sample page', type: 'INFO' });
    show(result.success ? result.message : result.error.message, result.success ? 'ok' : 'error');
  });

  window.hello = { call, socket };
})();
