// Installed in the page by the window benchmarks (through WebDriver, after the page loaded): times
// one press from the outside of the page's own code. `arm` is called before the press; it
// listens for the press event in the capture phase (so before any handler of the page) and
// watches the whole document with a MutationObserver. When the document first shows the
// expected change, it waits for the next animation frame and then for a task posted from that
// frame's callback, which runs once the frame's style, layout and paint are done. Every time is
// performance.now() in the page.
//
// While armed, a timer heartbeat (a 4 ms timeout posted again from each run) notes the gaps
// between its runs: a task or a frame that holds the page's main thread shows as a gap that
// long (WebKitGTK has no Long Tasks API). After the frame, the probe keeps listening until the
// document has been still for `QUIET_MS` (work the press left for later tasks, such as rows
// added or removed in slices), and answers the longest gap that ended after the press.
(() => {
  if (window.__editProbe) return;
  const now = () => performance.now();
  const QUIET_MS = 400;
  const QUIET_CAP_MS = 20000;
  const cards = () => Array.from(document.querySelectorAll('.tracks article.track'));
  const card = (id) => cards().find((c) => c.getAttribute('data-track-id') === id) || null;
  const selected = () => {
    const select = document.querySelector('#playlist-select');
    return select && select.selectedOptions.length > 0 ? select.selectedOptions[0] : null;
  };
  // What "the screen shows the change" means for each kind of press.
  const shows = {
    cardPresent: (c) => card(c.id) !== null,
    cardAbsent: (c) => cards().length > 0 && card(c.id) === null,
    firstCards: (c) => cards().slice(0, c.ids.length).map((e) => e.getAttribute('data-track-id')).join('\n') === c.ids.join('\n'),
    playlistName: (c) => { const o = selected(); return !!o && o.value === c.id && o.textContent === c.name; },
    // The selector shows the playlist and the list's first card is no longer the one drawn at
    // the arming (`before`, set by arm).
    playlistShown: (c) => { const o = selected(); const first = cards()[0];
      return !!o && o.value === c.id && !!first && first !== c.before; },
    pickerRows: (c) => document.querySelectorAll('#popup:not([hidden]) .picker-track').length >= c.count,
    // An element's text, such as the picker's count after a tick.
    text: (c) => { const e = document.querySelector(c.selector); return !!e && e.textContent === c.text; },
    marker: () => document.querySelector('[data-edit-probe-marker]') !== null,
    // The probe's own static dialog is shown, or its count reads the text given.
    staticDialog: () => !!document.querySelector('#popup:not([hidden]) [data-edit-probe-dialog]'),
    // The picker's list stands at `top` or below (or at its end), with drawn rows over its whole view.
    pickerScrolled: (c) => {
      const list = document.querySelector('#popup:not([hidden]) #track-picker-options');
      if (!list) return false;
      const end = list.scrollHeight - list.clientHeight;
      if (list.scrollTop < Math.min(c.top, end) - 1) return false;
      const rows = list.querySelectorAll('.picker-track');
      if (rows.length === 0) return false;
      const view = list.getBoundingClientRect();
      return rows[0].getBoundingClientRect().top <= view.top + 1
        && rows[rows.length - 1].getBoundingClientRect().bottom >= Math.min(view.bottom, view.top + list.scrollHeight - list.scrollTop) - 1;
    },
  };
  // Where on the page each kind of change shows, for the screen's damage (see window_bench.py).
  const whereShown = {
    // The new card where the list shows it; below the list's view (an add to a long playlist) the
    // list itself, whose scroll bar changes.
    cardPresent: (c) => {
      const list = document.querySelector('.tracks');
      const view = list.getBoundingClientRect();
      const r = card(c.id).getBoundingClientRect();
      return r.bottom > view.top && r.top < view.bottom ? card(c.id) : list;
    },
    cardAbsent: () => document.querySelector('.tracks'),
    firstCards: () => cards()[0],
    playlistName: () => document.querySelector('#playlist-select'),
    playlistShown: () => cards()[0],
    pickerRows: () => document.querySelector('#popup > *'),
    text: (c) => document.querySelector(c.selector),
    marker: () => document.querySelector('[data-edit-probe-marker]'),
    staticDialog: () => document.querySelector('#popup > *'),
    pickerScrolled: () => document.querySelector('#track-picker-options'),
  };
  const rectOf = (change) => {
    const element = whereShown[change.kind] ? whereShown[change.kind](change) : null;
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  };
  // A failure the page shows instead of the change: a message dialog or an error line.
  const failureShown = () => {
    const popup = document.querySelector('#popup');
    if (!popup || popup.hidden) return null;
    const title = popup.querySelector('#modal-title');
    if (title && title.textContent.startsWith('No pudimos')) {
      const line = popup.querySelector('p');
      return `${title.textContent}: ${line ? line.textContent : ''}`;
    }
    const error = Array.from(popup.querySelectorAll('[role="alert"]')).find((e) => e.textContent.trim() !== '');
    return error ? error.textContent : null;
  };

  let current = null;
  let markerKey = null;
  let markerChange = null;
  // A static dialog of 40 rows, as the track picker draws its rows (the same classes, each row at
  // its offset), with the picker's footer: what showing a dialog of that size costs at least.
  const staticDialog = () => {
    const rows = [];
    for (let i = 0; i < 40; i += 1) {
      rows.push(`<div class="picker-track" role="listitem" data-id="static-${i}"><button type="button" class="demo-play">`
        + `<i class="ti ti-player-play icon size-21" aria-hidden="true"></i></button><div class="picker-meta"><strong>Pista ${i}</strong>`
        + `<small>Artista · Cumbia · 03:05</small></div><label class="picker-select"><input type="checkbox"></label></div>`);
    }
    return `<div class="account-menu track-picker" role="dialog" data-edit-probe-dialog><div class="picker-heading"><strong>Diálogo fijo</strong></div>`
      + '<input id="edit-probe-search" type="search"><div id="edit-probe-options" class="edit-probe-options">'
      + `<div class="virtual-rows" role="list">${rows.join('')}</div></div>`
      + '<div class="picker-footer"><span id="edit-probe-count">0 pistas seleccionadas</span>'
      + '<div class="modal-actions"><button type="button" class="primary">Agregar pistas</button></div></div></div>';
  };
  // The floors' own handlers, on a key press: one element added to the track list; the static
  // dialog shown; one element of it changed.
  window.addEventListener('keydown', (event) => {
    if (markerKey === null || event.key !== markerKey) return;
    markerKey = null;
    if (markerChange.kind === 'staticDialog') {
      const popup = document.querySelector('#popup');
      popup.innerHTML = staticDialog();
      popup.querySelectorAll('.picker-track').forEach((row, i) => { row.style.transform = `translateY(${i * 70}px)`; });
      const list = popup.querySelector('.virtual-rows');
      list.style.height = `${40 * 70}px`;
      const options = popup.querySelector('#edit-probe-options');
      options.style.flex = '1 1 auto';
      options.style.minHeight = '0';
      options.style.overflowY = 'auto';
      popup.hidden = false;
      return;
    }
    if (markerChange.kind === 'text') {
      document.querySelector(markerChange.selector).textContent = markerChange.text;
      return;
    }
    const marker = document.createElement('div');
    marker.setAttribute('data-edit-probe-marker', '');
    marker.textContent = 'marca';
    document.querySelector('.tracks').append(marker);
  });

  // A wheel listener from the start: the window's scrolling turns the wheel into scrolling on its
  // own where the page listens to no wheel events, and one armed just before the press may come
  // too late for it. Passive, so the scrolling itself waits for no script.
  window.addEventListener('wheel', () => {}, { passive: true });

  window.__editProbe = {
    // press: {type: event type, selector?: the pressed element or one of its ancestors, key?};
    // change: {kind: one of `shows`, ...its arguments}.
    arm(press, change) {
      if (current && !current.finished) current.finish('a newer press was armed');
      const check = shows[change.kind];
      const m = { press: null, dispatched: null, dom: null, frame: null, painted: null, failed: null, rect: null,
        mutations: 0, finished: false, gaps: [], lastChange: now(), settled: null };
      // The heartbeat: [end, length] of every gap between its runs.
      let beat = now();
      let beatTimer = 0;
      const heartbeat = () => {
        const t = now();
        m.gaps.push([t, t - beat]);
        beat = t;
        if (m.painted !== null && !m.finished
            && (t - m.lastChange >= QUIET_MS || t - m.painted >= QUIET_CAP_MS)) {
          m.settled = m.lastChange;
          m.finish(null);
          return;
        }
        if (!m.finished) beatTimer = setTimeout(heartbeat, 4);
      };
      beatTimer = setTimeout(heartbeat, 4);
      const quiet = new MutationObserver(() => { m.lastChange = now(); });
      quiet.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      if (!check) throw new Error(`unknown change ${change.kind}`);
      if (change.kind === 'playlistShown') change.before = cards()[0];
      if (check(change)) throw new Error(`the change ${JSON.stringify(change)} is shown before the press`);
      let resolve;
      m.done = new Promise((r) => { resolve = r; });
      const onPress = (event) => {
        if (m.dispatched !== null) return;
        if (press.key !== undefined && event.key !== press.key) return;
        if (press.selector !== undefined && !(event.target instanceof Element && event.target.closest(press.selector))) return;
        m.dispatched = now();
        m.press = event.timeStamp;
      };
      const observer = new MutationObserver(() => {
        m.mutations += 1;
        seen();
      });
      // A scroll may show a change without changing the document (rows already drawn).
      const onScroll = () => seen();
      const seen = () => {
        if (m.dom !== null || m.finished) return;
        if (check(change)) {
          m.dom = now();
          m.rect = rectOf(change);
          observer.disconnect();
          document.removeEventListener('scroll', onScroll, true);
          requestAnimationFrame(() => {
            m.frame = now();
            const channel = new MessageChannel();
            channel.port1.onmessage = () => {
              m.painted = now();
              m.lastChange = Math.max(m.lastChange, m.painted);
            };
            channel.port2.postMessage(null);
          });
          return;
        }
        const failure = failureShown();
        if (failure && m.dispatched !== null) m.finish(failure);
      };
      m.finish = (failure) => {
        if (m.finished) return;
        m.finished = true;
        if (failure) m.failed = failure;
        clearTimeout(beatTimer);
        quiet.disconnect();
        observer.disconnect();
        document.removeEventListener('scroll', onScroll, true);
        window.removeEventListener(press.type, onPress, true);
        resolve();
      };
      window.addEventListener(press.type, onPress, { capture: true, passive: press.type === 'wheel' });
      observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      document.addEventListener('scroll', onScroll, true);
      if (change.kind === 'marker' || change.kind === 'staticDialog') markerKey = press.key;
      if (change.kind === 'text' && change.probeOwn) markerKey = press.key;
      markerChange = change;
      current = m;
    },
    // Calls `done` with the armed press's times once it finished, or with a failure after
    // `patience` milliseconds.
    result(patience, done) {
      const m = current;
      if (!m) {
        done({ failed: 'nothing armed' });
        return;
      }
      const timer = setTimeout(() => m.finish(`the change did not show within ${patience} ms`), patience);
      m.done.then(() => {
        clearTimeout(timer);
        if (m.dispatched === null && !m.failed) m.failed = 'the press never reached the page';
        const from = m.press !== null && m.dispatched !== null && m.dispatched - m.press >= 0
          && m.dispatched - m.press < 1000 ? m.press : m.dispatched;
        // The gap that held the press back counts from the press on; so does every later one.
        const longest = m.gaps.reduce((most, [end, length]) => (
          from !== null && end > from ? Math.max(most, Math.min(length, end - from)) : most), 0);
        done({ press: m.press, dispatched: m.dispatched, dom: m.dom, frame: m.frame, painted: m.painted,
          failed: m.failed, mutations: m.mutations, longest, settled: m.settled, rect: m.rect,
          timeOrigin: performance.timeOrigin });
      });
    },
    // The longest gap of the timer heartbeat over `ms` milliseconds with nothing pressed: the
    // longest task or frame while the page stands still.
    still(ms, done) {
      let beat = now();
      const end = beat + ms;
      let longest = 0;
      const heartbeat = () => {
        const t = now();
        longest = Math.max(longest, t - beat);
        beat = t;
        if (t >= end) done(longest);
        else setTimeout(heartbeat, 4);
      };
      setTimeout(heartbeat, 4);
    },
    closeStaticDialog() {
      const popup = document.querySelector('#popup');
      popup.hidden = true;
      popup.replaceChildren();
    },
    removeMarkers() {
      document.querySelectorAll('[data-edit-probe-marker]').forEach((e) => e.remove());
    },
  };
})();
