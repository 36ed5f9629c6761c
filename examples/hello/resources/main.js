// The sample page: shows what the runtime told it and writes a line to the runtime's log when
// the button is pressed.
(function () {
  const status = document.getElementById('status');
  const button = document.getElementById('log');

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
  });
  Corvane.ready.then(
    () => {
      show('Connected to the runtime.', 'ok');
      button.disabled = false;
    },
    (error) => show(error.message, 'error'),
  );

  button.addEventListener('click', async () => {
    const result = await Corvane.call('debug.log', { message: 'Hello from the sample page', type: 'INFO' });
    show(result.success ? result.message : result.error.message, result.success ? 'ok' : 'error');
  });
})();
