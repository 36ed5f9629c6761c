// The sample page: what the runtime told it, a few native calls through the client library
// (system facts, a value kept in storage, the window, the application's own files), and a line
// in the runtime's log when the button is pressed.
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
  });

  Corvane.ready.then(
    () => {
      show('Connected to the runtime.', 'ok');
      $('log').disabled = false;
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

  $('log').addEventListener('click', async () => {
    try {
      const result = await Corvane.debug.log({ message: 'Hello from the sample page', type: 'INFO' });
      show(result.message, 'ok');
    } catch (error) {
      show(error.message, 'error');
    }
  });
})();
