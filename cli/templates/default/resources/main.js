// The application's page. Every native method is a function of the client library, grouped as
// the runtime names them; each takes one object of arguments and returns a promise.
import Corvane, { computer, debug, storage } from './js/corvane.mjs';

const $ = (id) => document.getElementById(id);

function show(text, kind) {
  $('status').textContent = text;
  $('status').className = kind;
}

async function start() {
  await Corvane.ready;
  show('Connected to the runtime.', 'ok');
  $('mode').textContent = Corvane.mode;

  const system = await computer.getOSInfo();
  $('system').textContent = `${system.description} (${await computer.getArch()})`;

  // A value that survives restarts. The first read fails: nothing is stored yet.
  const visits = Number(await storage.getData({ key: 'visits' }).catch(() => '0')) + 1;
  await storage.setData({ key: 'visits', data: String(visits) });
  $('visits').textContent = String(visits);

  $('log').disabled = false;
  $('log').addEventListener('click', async () => {
    const { message } = await debug.log({ message: `Hello from ${document.title}` });
    show(message, 'ok');
  });
}

start().catch((error) => show(`${error.message} (${error.code})`, 'error'));
