// Anchors as GitHub and npm make them from a heading's text, so that a link into a page holds on
// the site and where the Markdown is read as it is (the repository, the npm package): lower case,
// each space a "-", punctuation dropped.
export function slugify(text) {
  return text.trim().toLowerCase().replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '').replace(/ /g, '-');
}

// The text a Markdown heading shows: code spans, links and emphasis as their text.
export function headingText(markdown) {
  return markdown
    .replace(/`([^`]*)`/g, '$1')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(\*\*|\*)(.+?)\1/g, '$2')
    .replace(/\s*\{#[^}]*\}\s*$/, '');
}
