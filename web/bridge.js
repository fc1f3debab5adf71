// The bridge the shell defines before the page's modules run: the command function, taken
// once, and the event subscription. Both are absent when the page is opened outside the shell.
export const bridge = window.__TAMBOLIN__;
export const invoke = bridge && typeof bridge.invoke === 'function' ? bridge.invoke : null;
