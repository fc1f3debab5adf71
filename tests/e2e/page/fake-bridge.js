// A stand-in for the shell's bridge, for tests of the page alone: every command call is
// recorded and stays pending until the test settles it through window.__fakeBridge, unless the
// test gave that command a standing answer. Events reach the page's listeners through `emit`,
// wrapped as the shell wraps them ({ event, payload }).
(() => {
  const calls = [];
  const standing = new Map();
  const listeners = new Map();
  // Like the shell's bridge, the library view of an answer hands over each part that did not
  // change since the last view as the object the page already has: the page tells a changed
  // view by its parts' identity.
  const VIEW_ANSWERS = new Set(['load_home', 'sync_workspace', 'discard_sync_change']);
  const HOME_ANSWERS = new Set(['create_playlist', 'update_playlist', 'manage_playlist', 'import_local_tracks',
                                'delete_local_track']);
  let heldView = null;
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const keepUnchanged = (view) => {
    if (!view || typeof view !== 'object' || Array.isArray(view)) return view;
    const held = heldView;
    heldView = view;
    if (!held) return view;
    for (const name of Object.keys(view)) {
      if (!Object.hasOwn(held, name)) continue;
      if (same(view[name], held[name])) {
        view[name] = held[name];
      } else if (name === 'playlists' && Array.isArray(view[name]) && Array.isArray(held[name])) {
        const earlier = held[name].slice();
        view[name] = view[name].map((playlist) => {
          const at = earlier.findIndex((old) => old !== undefined && same(old, playlist));
          if (at < 0) return playlist;
          const kept = earlier[at];
          earlier[at] = undefined;
          return kept;
        });
      }
    }
    return view;
  };
  const carry = (command, value) => {
    if (VIEW_ANSWERS.has(command)) return keepUnchanged(value);
    if (HOME_ANSWERS.has(command) && value && typeof value === 'object' && Object.hasOwn(value, 'home')) {
      return { ...value, home: keepUnchanged(value.home) };
    }
    return value;
  };
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const call = { command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)),
                   resolve, reject, settled: false };
    calls.push(call);
    if (standing.has(command)) {
      const [ok, value] = standing.get(command);
      call.settled = true;
      if (ok) resolve(carry(command, value)); else reject(value);
    }
  });
  // Settles the oldest pending call of `command`; answers its arguments, or undefined if none.
  const settle = (command, ok, value) => {
    const call = calls.find((c) => c.command === command && !c.settled);
    if (!call) return undefined;
    call.settled = true;
    if (ok) call.resolve(carry(command, value)); else call.reject(value);
    return call.args;
  };
  // Every later call of `command` is answered at once; `forget` ends that.
  const answer = (command, ok, value) => standing.set(command, [ok, value]);
  const forget = (command) => standing.delete(command);
  const names = () => calls.map((c) => c.command);
  const pending = () => calls.filter((c) => !c.settled).map((c) => c.command);
  const argsOf = (command) => calls.filter((c) => c.command === command).map((c) => c.args);
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return Promise.resolve(() => listeners.get(name).delete(handler));
  };
  const emit = (event, payload) => {
    (listeners.get(event) || new Set()).forEach((handler) => handler({ event, payload }));
  };
  // Every media element the page asked to play, for the tests to look at.
  const media = [];
  // With `stallPlays(true)` media elements behave as WebKit's do after a pause and a rewind
  // left them at HAVE_CURRENT_DATA: a play() starts the element and its position moves, but
  // readyState stays at 2, "playing" never fires, the promise of play() never resolves, and
  // the next pause rejects it with an AbortError.
  let stalled = false;
  const stallPlays = (on) => {
    stalled = !!on;
  };
  const readyState = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'readyState');
  Object.defineProperty(HTMLMediaElement.prototype, 'readyState', {
    configurable: true,
    get() {
      const real = readyState.get.call(this);
      return stalled ? Math.min(HTMLMediaElement.HAVE_CURRENT_DATA, real) : real;
    },
  });
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const silenced = new WeakMap();
  EventTarget.prototype.addEventListener = function listenUnlessStalled(type, listener, options) {
    if (type !== 'playing' || !(this instanceof HTMLMediaElement) || !listener) {
      return addListener.call(this, type, listener, options);
    }
    if (!silenced.has(listener)) {
      silenced.set(listener, function playingUnlessStalled(event) {
        if (stalled) return undefined;
        return typeof listener === 'function' ? listener.call(this, event) : listener.handleEvent(event);
      });
    }
    return addListener.call(this, type, silenced.get(listener), options);
  };
  EventTarget.prototype.removeEventListener = function removeEither(type, listener, options) {
    removeListener.call(this, type, (listener && silenced.get(listener)) || listener, options);
  };
  // With `freezeMedia(true)` the next element to play stays where it stands while it plays, as
  // WebKit's does when its audio sink's clock has run ahead: unpaused, buffered, not moving;
  // `freezeMedia(true, seconds)` has its position read `seconds` meanwhile. Loading the element
  // again frees it. `freezeMedia(true, seconds, element)` freezes that element at once, as it
  // plays. `reloads` lists every load of an element that plays (where it stood, or the
  // position a frozen one read).
  let freezeNext = false;
  let frozenReads = null;
  const frozen = new WeakMap();
  const reloads = [];
  const freezeMedia = (on, reads, element) => {
    if (element) {
      frozen.set(element, typeof reads === 'number' ? reads : currentTime.get.call(element));
      return;
    }
    freezeNext = !!on;
    frozenReads = typeof reads === 'number' ? reads : null;
  };
  // `holdMedia(seconds)` has every element that plays stand where it is for `seconds`, then go on
  // by itself, as when the sound server holds every stream for a while.
  const holdMedia = (seconds) => {
    media.filter((m) => !m.paused).forEach((m) => {
      frozen.set(m, currentTime.get.call(m));
      setTimeout(() => frozen.delete(m), seconds * 1000);
    });
  };
  const currentTime = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
  Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
    configurable: true,
    get() {
      return frozen.has(this) ? frozen.get(this) : currentTime.get.call(this);
    },
    set(value) {
      currentTime.set.call(this, value);
    },
  });
  // A frozen element has its media buffered, also where WebKit's player of an element loaded as
  // a looping one reads its buffered ranges as nothing.
  const buffered = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'buffered');
  Object.defineProperty(HTMLMediaElement.prototype, 'buffered', {
    configurable: true,
    get() {
      const real = buffered.get.call(this);
      if (!frozen.has(this) || real.length > 0 || !(this.duration > 0)) return real;
      const end = this.duration;
      return { length: 1, start: () => 0, end: () => end };
    },
  });
  const load = HTMLMediaElement.prototype.load;
  HTMLMediaElement.prototype.load = function loadAndThaw() {
    if (!this.paused && this.getAttribute('src')) {
      reloads.push({ src: this.getAttribute('src'), at: frozen.has(this) ? frozen.get(this) : currentTime.get.call(this) });
    }
    frozen.delete(this);
    return load.call(this);
  };
  window.__fakeBridge = { settle, answer, forget, names, pending, argsOf, emit, media, stallPlays, freezeMedia, holdMedia,
    reloads };
  window.__TAMBOLIN__ = Object.freeze({ invoke, listen });

  // The shell's browser control lets media start without a user gesture; MiniBrowser lets only
  // muted media do so. Playing muted keeps every other property (volume included) as the page set it.
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function playMuted() {
    this.muted = true;
    if (!media.includes(this)) media.push(this);
    if (freezeNext) {
      freezeNext = false;
      frozen.set(this, frozenReads === null ? currentTime.get.call(this) : frozenReads);
    }
    const started = play.call(this);
    if (!stalled) return started;
    started.catch(() => {});
    return new Promise((resolve, reject) => {
      this.addEventListener('pause', () => reject(new DOMException('The operation was aborted.', 'AbortError')),
        { once: true });
    });
  };
})();
