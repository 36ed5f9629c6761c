// The sample page: what the runtime told it, a few native calls through the client library
// (system facts, a value kept in storage, the window, the application's own files), a line in
// the runtime's log when the button is pressed, a question to the sample's extension, and in
// window mode a menu bar of its own.
(function () {
  const $ = (id) => document.getElementById(id);

  function show(text, kind) {
    $('status').textContent = text;
    $('status').className = kind || '';
  }

  // Each fact is shown on its own; a call that fails says why in its place.
  async function fill(id, fact) {
    try {
      $(id).textContent = await fact();
    } catch (error) {
      $(id).textContent = `unavailable (${error.code}: ${error.message})`;
    }
  }

  if (typeof window.Corvane === 'undefined') {
    show('The runtime\'s client library is not available.', 'error');
    return;
  }
  $('mode').textContent = CV_MODE;
  $('port').textContent = String(CV_PORT);
  if (typeof CV_greeting === 'string') {
    $('greeting').textContent = CV_greeting;
  }

  Corvane.onStateChange((state) => {
    if (state === 'open') {
      show('Connected to the runtime.', 'ok');
    } else {
      show(state === 'connecting' ? 'The connection to the runtime was lost; connecting again\u2026'
                                  : 'The connection to the runtime was lost.', 'error');
    }
    $('log').disabled = state !== 'open';
    $('greet').disabled = state !== 'open';
  });

  async function writeToLog() {
    try {
      const result = await Corvane.debug.log({ message: 'Hello from the sample page', type: 'INFO' });
      show(result.message, 'ok');
    } catch (error) {
      show(error.message, 'error');
    }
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
    center: () => Corvane.window.center(),
    maximize: () => Corvane.window.maximize(),
    about: () => show('Hello Corvane ' + (typeof CV_APPVERSION === 'string' ? CV_APPVERSION : '') +
      ' on Corvane ' + CV_VERSION + '.', 'ok'),
  };
  Corvane.events.on('mainMenuItemClicked', (item) => (menuActions[item.id] || (() => {}))());

  Corvane.ready.then(
    () => {
      show('Connected to the runtime.', 'ok');
      $('log').disabled = false;
      $('greet').disabled = false;
      if (CV_MODE === 'window') {
        Corvane.window.setMainMenu(menu).catch((error) => show(error.message, 'error'));
      }
      fill('system', async () => {
        const system = await Corvane.computer.getOSInfo();
        return `${system.description} on ${await Corvane.computer.getHostname()} (${await Corvane.computer.getArch()})`;
      });
      fill('visits', async () => {
        const before = await Corvane.storage.getData({ key: 'visits' }).catch((error) => {
          if (error.code === 'CE_ST_NOSTKEX') return '0';
          throw error;
        });
        const visits = Number(before) + 1;
        await Corvane.storage.setData({ key: 'visits', data: String(visits) });
        return String(visits);
      });
      fill('window', async () => {
        await Corvane.window.setTitle({ title: 'Hello Corvane' });
        const size = await Corvane.window.getSize();
        return size ? `${size.width} x ${size.height}` : `none in ${CV_MODE} mode`;
      });
      fill('files', async () => {
        const entries = await Corvane.filesystem.readDirectory({ path: `${CV_PATH}/resources` });
        return entries.map((entry) => entry.entry + (entry.type === 'DIRECTORY' ? '/' : '')).sort().join(', ');
      });
    },
    (error) => show(error.message, 'error'),
  );

  $('log').addEventListener('click', writeToLog);

  // The application opened again (a second start, or a corvane-hello: link) while it runs.
  Corvane.events.on('appOpen', (data) => {
    const what = data.urls.concat(data.files).join(', ') || 'no address';
    show(`Opened again with ${what}.`, 'ok');
    Corvane.debug.log({ message: `The page was opened again with ${what}`, type: 'INFO' })
      .catch(() => {});
  });

  // The extension (extensions/greeter) answers a "greet" with a "greeting" event to the pages.
  Corvane.events.on('greeting', (data) => show(data.text, 'ok'));
  $('greet').addEventListener('click', async () => {
    try {
      await Corvane.extensions.dispatch({
        extensionId: 'js.corvane.hello.greeter', event: 'greet', data: { name: 'sample page' },
      });
    } catch (error) {
      show(error.message, 'error');
    }
  });
})();
