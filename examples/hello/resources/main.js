// The sample page: shows what the runtime told it and writes a line to the runtime's log when
// the button is pressed.
(function () {
  const status = document.getElementById('status');
  const button = document.getElementById('log');
  const greet = document.getElementById('greet');

  function show(text, kind) {
    status.textContent = text;
    status.className = kind || '';
  }

  if (typeof window.Corvane === 'undefined') {
    show('The runtime\'s client library is not available.', 'error');
    return;
  }
  document.getElementById('mode').textContent = CV_MODE;
  document.getElementById('port').textContent = String(CV_PORT);
  if (typeof CV_greeting === 'string') {
    document.getElementById('greeting').textContent = CV_greeting;
  }

  Corvane.on('close', () => {
    show('The runtime closed the connection.', 'error');
    button.disabled = true;
    greet.disabled = true;
  });
  Corvane.ready.then(
    () => {
      show('Connected to the runtime.', 'ok');
      button.disabled = false;
      greet.disabled = false;
    },
    (error) => show(error.message, 'error'),
  );

  button.addEventListener('click', async () => {
    const result = await Corvane.call('debug.log', { message: 'Hello from the sample page', type: 'INFO' });
    show(result.success ? result.message : result.error.message, result.success ? 'ok' : 'error');
  });

  // The extension (extensions/greeter) answers a "greet" with a "greeting" event to the pages.
  Corvane.on('greeting', (data) => show(data.text, 'ok'));
  greet.addEventListener('click', async () => {
    const result = await Corvane.call('extensions.dispatch', {
      extensionId: 'js.corvane.hello.greeter', event: 'greet', data: { name: 'sample page' },
    });
    if (!result.success) {
      show(result.error.message, 'error');
    }
  });
})();
