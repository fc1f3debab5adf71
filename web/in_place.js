// Writes into the document that leave a value as it is when it did not change: the playback
// indicators, the balance and the notices badge are brought up to date many times a minute, and
// each write is a document change whose style and layout work the web process pays for.

export function setText(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

export function setAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

export function setFlag(element, name, on) {
  if (element[name] !== on) element[name] = on;
}

// The progress band is a custom property set through the style property: the page's policy
// refuses style attributes in markup.
export function setProgress(element, value) {
  if (element.style.getPropertyValue('--progress') !== value) element.style.setProperty('--progress', value);
}
