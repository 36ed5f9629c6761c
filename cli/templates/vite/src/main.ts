// The application's page. Every native method is a function of the client library, grouped as
// the runtime names them; each takes one object of arguments and returns a promise.
import Corvane, { computer, debug, type CorvaneError } from 'corvane';
import { countVisit } from './visits';
import './style.css';

function element<T extends HTMLElement>(id: string): T {
  return document.getElementById(id) as T;
}

function show(text: string, kind: 'ok' | 'error'): void {
  element('status').textContent = text;
  element('status').className = kind;
}

async function start(): Promise<void> {
  await Corvane.ready;
  show('Connected to the runtime.', 'ok');
  element('mode').textContent = Corvane.mode;

  const system = await computer.getOSInfo();
  element('system').textContent = `${system.description} (${await computer.getArch()})`;

  element('visits').textContent = String(await countVisit());

  const button = element<HTMLButtonElement>('log');
  button.disabled = false;
  button.addEventListener('click', async () => {
    const { message } = await debug.log({ message: `Hello from ${document.title}` });
    show(message ?? 'Written.', 'ok');
  });
}

start().catch((error: CorvaneError) => show(`${error.message} (${error.code})`, 'error'));
