import logoSource from '../../assets/logo.svg?raw';

// The logo's drawing lives in assets/logo.svg (also the page icon and the window icon). Its
// gradient and pattern ids carry the placeholder below; every drawn logo gets its own prefix so
// that several logos on one page do not share definitions.
const ID_PLACEHOLDER = 'lg-XXXXXX';

const body = (() => {
  const start = logoSource.indexOf('</title>');
  const end = logoSource.lastIndexOf('</svg>');
  return logoSource.slice(start + '</title>'.length, end).trim();
})();

export function newLogoIdPrefix(random: () => number = Math.random): string {
  let tag = '';
  while (tag.length < 6) tag += Math.floor(random() * 36).toString(36);
  return `lg-${tag}`;
}

/** The inner parts of the logo's <svg>, with ids under `prefix`. */
export function logoBody(prefix: string): string {
  return body.split(ID_PLACEHOLDER).join(prefix);
}
