// The application's page. Every native method is a function of the client library, grouped as
// the runtime names them; each takes one object of arguments and returns a promise.
import Corvane, { computer, debug } from './js/corvane.mjs';
import { countVisit } from './visits.js';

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
  $('visits').textContent = String(await countVisit());

  $('log').disabled = false;
  $('log').addEventListener('click', async () => {
    const { message } = await debug.log({ message: `Hello from ${document.title}` });
    show(message, 'ok');
  });
}

start().catch((error) => show(`${error.message} (${error.code})`, 'error'));
