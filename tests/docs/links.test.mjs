// The link check of the documentation on a small site of its own: it finds every broken page and
// anchor, in the built pages and in a README read as it is, and nothing else; and the anchors it
// expects are those GitHub and npm give the headings.
//
//   node --test links.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { checkMarkdown, checkSite, markdownAnchors } from '../../docs/.vitepress/links.mjs';
import { headingText, slugify } from '../../docs/.vitepress/slug.mjs';

function tree(files) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-links-')));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

const page = (body) => `<!DOCTYPE html><html><head><link rel="stylesheet" href="/assets/style.css"></head><body>${body}</body></html>`;

const repo = tree({
  'README.md': [
    '# Corvane',
    '## Quick start',
    "## The window's class",
    '## Quick start',
    '[good page and anchor](docs/guide/a.md#two)',
    '[own anchor](#quick-start) [repeated heading](#quick-start-1) [punctuation](#the-windows-class)',
    '[a folder](docs/guide/) [a file](tools/run) [another site](https://example.org/#x)',
    '[bad anchor](docs/guide/a.md#nope)',
    '[bad page](docs/missing.md)',
    '[bad own anchor](#quick-starts)',
    '[outside the repository](../elsewhere.md)',
    'A code span is not a link: `[x](nope.md)`.',
    '```md',
    '[nor in a code block](nope.md)',
    '```',
  ].join('\n\n'),
  'tools/run': '',
  'docs/index.md': '# Home',
  'docs/guide/a.md': '# A\n## Two',
  'site/index.html': page([
    '<a href="guide/a.html#two">good</a>',
    '<a href="./guide/a.html#nope">bad anchor</a>',
    '<a href="/guide/missing.html">bad page</a>',
    '<a href="../outside.html">outside the site</a>',
    '<a href="https://example.org/missing">another site</a>',
    '<a href="mailto:someone@example.org">mail</a>',
    '<a href="/guide/a">a clean address</a>',
    '<a href="/guide/">a folder with an index</a>',
    '<a href="/guide/a.html#t%C3%A4st">an encoded anchor</a>',
    '<img src="/assets/missing.png">',
  ].join('')),
  'site/guide/index.html': page(''),
  'site/guide/a.html': page('<h1 id="a">A</h1><h2 id="two">Two</h2><h2 id="täst">Täst</h2><a href="#two">self</a><a href="#three">bad self</a><a href="b.html#x&amp;y">b</a>'),
  'site/guide/b.html': page('<p id="x&amp;y">B</p><a href="#gone">gone</a>'),
  'site/assets/style.css': '',
});
const docs = path.join(repo, 'docs');
const site = path.join(repo, 'site');

test('the built site: every broken page and anchor, and nothing else', () => {
  const found = checkSite(site, docs);
  // Named by the page's Markdown where it has one, else by the page.
  assert.deepEqual(found.problems.sort(), [
    'docs/guide/a.md: #three: no such anchor in guide/a.html',
    'docs/index.md: ../outside.html: no such page',
    'docs/index.md: ./guide/a.html#nope: no such anchor in guide/a.html',
    'docs/index.md: /assets/missing.png: no such page',
    'docs/index.md: /guide/missing.html: no such page',
    'guide/b.html: #gone: no such anchor in guide/b.html',
  ]);
  assert.equal(found.pages, 4);
});

test('a README read as it is: links into the site, its own anchors and the repository', () => {
  const found = checkMarkdown(path.join(repo, 'README.md'), repo, docs, site);
  assert.deepEqual(found.problems.map((problem) => problem.replace(/^README\.md:\d+: /, '')), [
    'docs/guide/a.md#nope: no such anchor in docs/guide/a.md',
    'docs/missing.md: no such file',
    '#quick-starts: no such anchor in README.md',
    '../elsewhere.md: no such file',
  ]);
  assert.match(found.problems[0], /^README\.md:15: /, 'the line of the link');
});

test('anchors are those GitHub gives the headings', () => {
  const cases = [
    ['One-time tokens', 'one-time-tokens'],
    ["The window's class", 'the-windows-class'],
    ['`modes.window`', 'modeswindow'],
    ['Threads, limits and time-outs', 'threads-limits-and-time-outs'],
    ['What works — and what not', 'what-works--and-what-not'],
    ['**The token.** and `CV_TOKEN`', 'the-token-and-cv_token'],
    ['[The link](other.md) text', 'the-link-text'],
    ['Größe 2', 'größe-2'],
  ];
  for (const [heading, anchor] of cases) {
    assert.equal(slugify(headingText(heading)), anchor, heading);
  }
  assert.deepEqual([...markdownAnchors('# A\n## A\n```\n# not a heading\n```\n## A')], ['a', 'a-1', 'a-2']);
});
