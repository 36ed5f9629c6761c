// The sample page: shows what the runtime told it, writes a line to the runtime's log when the
// button is pressed, and in window mode gives its window a menu bar.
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
  async function writeToLog() {
    const result = await Corvane.call('debug.log', { message: 'Hello from the sample page', type: 'INFO' });
    show(result.success ? result.message : result.error.message, result.success ? 'ok' : 'error');
  }

  // In window mode the page gives its window a menu bar; a chosen item comes back as an event.
  const menu = [
    { text: 'File', menuItems: [
      { id: 'log', text: 'Write to the log', shortcut: 'l' },
    ] },
    { text: 'Edit', menuItems: [
      { text: 'Copy', action: 'copy:', shortcut: 'c' },
      { text: 'Paste', action: 'paste:', shortcut: 'v' },
      { text: '-' },
      { text: 'Select all', action: 'selectAll:', shortcut: 'a' },
    ] },
    { text: 'Window', menuItems: [
      { id: 'center', text: 'Centre' },
      { id: 'maximize', text: 'Maximise' },
    ] },
    { text: 'Help', menuItems: [
      { id: 'about', text: 'About' },
    ] },
  ];
  const menuActions = {
    log: writeToLog,
    center: () => Corvane.call('window.center'),
    maximize: () => Corvane.call('window.maximize'),
    about: () => show('Hello Corvane ' + (typeof CV_APPVERSION === 'string' ? CV_APPVERSION : '') +
      ' on Corvane ' + CV_VERSION + '.', 'ok'),
  };
  Corvane.on('mainMenuItemClicked', (item) => (menuActions[item.id] || (() => {}))());

  Corvane.ready.then(
    () => {
      show('Connected to the runtime.', 'ok');
      button.disabled = false;
      greet.disabled = false;
      if (CV_MODE === 'window') {
        Corvane.call('window.setMainMenu', menu);
      }
    },
    (error) => show(error.message, 'error'),
  );

  button.addEventListener('click', writeToLog);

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
