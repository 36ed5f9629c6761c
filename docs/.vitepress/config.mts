// The documentation site: the guides of docs/, and the reference pages generated into
// docs/reference/ (tools/docs-site builds it and checks its links).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type DefaultTheme } from 'vitepress';
import { slugify } from './slug.mjs';

const docs = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

function title(file: string): string {
  const heading = fs.readFileSync(file, 'utf8').match(/^# (.+)$/m);
  return heading ? heading[1].replace(/`/g, '') : path.basename(file, '.md');
}

// The pages of a folder in the order given; pages not named come after them, by name.
function pages(folder: string, first: string[] = []): DefaultTheme.SidebarItem[] {
  const dir = path.join(docs, folder);
  const found = fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.endsWith('.md')) : [];
  const order = (name: string) => (first.includes(name) ? first.indexOf(name) : first.length);
  return found
    .sort((a, b) => order(a) - order(b) || a.localeCompare(b))
    .map((name) => ({
      text: title(path.join(dir, name)),
      link: `/${folder}/${name === 'index.md' ? '' : name.replace(/\.md$/, '')}`,
    }));
}

// The guides in reading order.
const guide = pages('guide', ['first-app.md', 'building-apps.md', 'development-loop.md', 'testing.md',
  'configuration.md', 'modes.md', 'serving.md', 'cloud-mode.md', 'client-library.md', 'security.md',
  'packaging.md', 'desktop-applications.md', 'updates.md']);
const api = pages('api', ['index.md', 'protocol.md', 'limits.md', 'app.md', 'storage.md',
  'resources.md', 'extensions.md', 'filesystem.md', 'window.md', 'processes.md', 'session.md',
  'desktop.md', 'computer.md', 'net.md', 'updater.md']);
// The reference is generated: its sidebar lists whatever pages the generators wrote.
const reference = pages('reference', ['index.md', 'configuration.md']);
const contributing = pages('contributing', ['index.md', 'architecture.md', 'benchmarks.md']);

export default defineConfig({
  title: 'Corvane',
  description: 'Desktop applications written as web pages: the runtime for Linux, its native API and corvane-cli',
  lang: 'en',
  cleanUrls: false,
  // The build leaves the sources as they were.
  cacheDir: process.env.CORVANE_DOCS_CACHE || path.join(docs, '.vitepress', 'cache'),
  markdown: {
    anchor: { slugify },
    headers: { slugify },
  },
  themeConfig: {
    nav: [
      { text: 'Guide', link: '/guide/first-app' },
      { text: 'Native API', link: '/api/' },
      { text: 'Reference', link: reference[0]?.link ?? '/api/' },
      { text: 'Contributing', link: '/contributing/' },
    ],
    sidebar: [
      { text: 'Guide', items: guide },
      { text: 'Native API', items: api },
      { text: 'Reference', items: reference },
      { text: 'Contributing', items: contributing },
    ],
    outline: { level: [2, 3] },
    search: { provider: 'local' },
  },
});
