// The link check of the documentation: every link of the built site that stays inside it must
// lead to a page or file of the site, and its anchor to an element of that page; every relative
// link of a Markdown file read outside the site (the README) must lead to a file of the
// repository, and its anchor to a heading there. Links to other sites are not followed: the
// check needs no network.
import fs from 'node:fs';
import path from 'node:path';
import { headingText, slugify } from './slug.mjs';

const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function unescape(text) {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : Number(name.slice(1));
      return String.fromCodePoint(code);
    }
    return entities[name.toLowerCase()] ?? whole;
  });
}

function isExternal(target) {
  return /^[a-z][a-z0-9+.-]*:/i.test(target) || target.startsWith('//');
}

function walk(dir, found = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      walk(full, found);
    } else if (entry.name.endsWith('.html')) {
      found.push(full);
    }
  }
  return found;
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The anchors of one built page, read once.
function anchorsOf(cache, file) {
  if (!cache.has(file)) {
    const html = fs.readFileSync(file, 'utf8');
    const ids = new Set();
    for (const match of html.matchAll(/\s(?:id|name)="([^"]*)"/g)) {
      ids.add(unescape(match[1]));
    }
    cache.set(file, ids);
  }
  return cache.get(file);
}

// The anchors GitHub gives the headings of a Markdown file (a repeated one gets -1, -2, ...).
export function markdownAnchors(text) {
  const anchors = new Set();
  const seen = new Map();
  let fence = null;
  for (const line of text.split('\n')) {
    const opening = line.match(/^\s*(```|~~~)/);
    if (opening) {
      fence = fence === null ? opening[1] : fence === opening[1] ? null : fence;
      continue;
    }
    const heading = fence === null && line.match(/^#{1,6}\s+(.*?)\s*#*\s*$/);
    if (heading) {
      const slug = slugify(headingText(heading[1]));
      const count = seen.get(slug) ?? 0;
      seen.set(slug, count + 1);
      anchors.add(count === 0 ? slug : `${slug}-${count}`);
    }
  }
  return anchors;
}

// The links of a Markdown text with their line numbers, outside code blocks and code spans.
export function markdownLinks(text) {
  const links = [];
  let fence = null;
  text.split('\n').forEach((line, index) => {
    const opening = line.match(/^\s*(```|~~~)/);
    if (opening) {
      fence = fence === null ? opening[1] : fence === opening[1] ? null : fence;
      return;
    }
    if (fence !== null) {
      return;
    }
    const prose = line.replace(/`[^`]*`/g, '');
    for (const match of prose.matchAll(/\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)) {
      links.push({ line: index + 1, target: match[1] });
    }
  });
  return links;
}

// Problems with the links of the site built into `siteDir` from the Markdown of `docsDir`, one
// line each: where the link is, the link, what is wrong.
export function checkSite(siteDir, docsDir) {
  const problems = [];
  const cache = new Map();
  const pages = walk(siteDir);
  let links = 0;
  for (const page of pages) {
    const relative = path.relative(siteDir, page);
    const source = path.join(docsDir, relative.replace(/\.html$/, '.md'));
    const where = fs.existsSync(source) ? path.relative(path.dirname(docsDir), source) : relative;
    const html = fs.readFileSync(page, 'utf8');
    for (const match of html.matchAll(/<(?:a|link|script|img|source)\b[^>]*?\s(?:href|src)="([^"]*)"/g)) {
      const target = unescape(match[1]);
      if (target === '' || target === '#' || isExternal(target)) {
        continue;
      }
      links += 1;
      const url = new URL(target, `http://site/${relative.split(path.sep).join('/')}`);
      let file = path.join(siteDir, decode(url.pathname));
      if (url.pathname.endsWith('/')) {
        file = path.join(file, 'index.html');
      } else if (!fs.existsSync(file) && path.extname(file) === '') {
        file += '.html';
      }
      if (!file.startsWith(siteDir + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        problems.push(`${where}: ${target}: no such page`);
      } else if (url.hash.length > 1 && file.endsWith('.html') && !anchorsOf(cache, file).has(decode(url.hash.slice(1)))) {
        problems.push(`${where}: ${target}: no such anchor in ${path.relative(siteDir, file)}`);
      }
    }
  }
  return { problems, pages: pages.length, links };
}

// Problems with the relative links of a Markdown file of the repository that is read as it is:
// a page of `docsDir` is looked for in the site built from it, any other file in the repository.
export function checkMarkdown(file, repoRoot, docsDir, siteDir) {
  const problems = [];
  const cache = new Map();
  const text = fs.readFileSync(file, 'utf8');
  const where = path.relative(repoRoot, file);
  const found = markdownLinks(text);
  for (const { line, target } of found) {
    if (isExternal(target)) {
      continue;
    }
    const [rawPath, hash = ''] = target.split('#');
    const fragment = decode(hash);
    const linked = rawPath === '' ? file : path.resolve(path.dirname(file), decode(rawPath));
    const say = (what) => problems.push(`${where}:${line}: ${target}: ${what}`);
    if (!linked.startsWith(repoRoot + path.sep) || !fs.existsSync(linked)) {
      say('no such file');
      continue;
    }
    if (fragment === '') {
      continue;
    }
    if (linked.startsWith(docsDir + path.sep) && linked.endsWith('.md')) {
      const page = path.join(siteDir, path.relative(docsDir, linked).replace(/\.md$/, '.html'));
      if (!fs.existsSync(page)) {
        say('the site has no such page');
      } else if (!anchorsOf(cache, page).has(fragment)) {
        say(`no such anchor in ${path.relative(repoRoot, linked)}`);
      }
    } else if (linked.endsWith('.md')) {
      if (!markdownAnchors(fs.readFileSync(linked, 'utf8')).has(fragment)) {
        say(`no such anchor in ${path.relative(repoRoot, linked)}`);
      }
    } else {
      say('an anchor into a file that is not Markdown');
    }
  }
  return { problems, links: found.length };
}
