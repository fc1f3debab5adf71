// The page's text helpers: every text from the backend, the service or the user passes through
// `text` before it enters markup; amounts, times and searches are written and compared by the
// rules of the locale "es-PE".
export const LOCALE = 'es-PE';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function text(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function finiteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function soles(cents) {
  return `S/${(Math.max(0, finiteNumber(cents)) / 100).toFixed(2)}`;
}

export function trackTime(seconds) {
  const n = Math.max(0, Math.floor(finiteNumber(seconds)));
  const minutes = String(Math.floor(n / 60)).padStart(2, '0');
  return `${minutes}:${String(n % 60).padStart(2, '0')}`;
}

// A command's failure as the page shows it: the backend's Spanish sentence, unchanged.
export function errorText(error) {
  return String(error);
}

export function lower(value) {
  return String(value ?? '').toLocaleLowerCase(LOCALE);
}
