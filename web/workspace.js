// The workspace screen: the top bar, the playlist panel with its track cards and the performance
// panel with its pads and mixer. A drawing keeps every part and card whose markup would come
// out the same. What its controls do belongs to the rest of the page, which hands it over once
// (`connectWorkspace`).
import { icon } from './icons.js';
import { soles, text, trackTime } from './text.js';
import { BRAND, IMPORT_LIMIT, LOGO, app, findTrack, hasLyrics, isCustom, isImported, listOf, matchesSearch, playlistsOf, selectedPlaylist, shownPlaylist, state, tracksOf } from './page_state.js';
import { setProgress } from './in_place.js';
import { IDLE_PLAYBACK, bindTimeline, deck, padKey, padProgress, playButtonState, trackPlayback, updateAudioUi } from './playback_indicators.js';

// What the workspace's controls do, handed over by the page once at load.
const page = {};

export function connectWorkspace(actions) {
  Object.assign(page, actions);
}

// The mixer's channels; each level lives in the deck under `field`.
const MIXER_CHANNELS = [
  { label: 'INSTR.', tone: 'green', icon: 'volume', field: 'instrumentalVolume' },
  { label: 'CORO', tone: 'pink', icon: 'volume', field: 'chorusVolume', disabled: 'Coros separados aún no disponibles' },
  { label: 'PAD', tone: 'yellow', icon: 'music', field: 'padVolume' },
  { label: 'MASTER', tone: 'white', icon: 'volume', field: 'masterVolume' },
];

const PAD_TYPES = {
  intro: { name: 'Intro', tone: 'pink', icon: 'wave' },
  intermedio: { name: 'Intermedio', tone: 'yellow', icon: 'disc' },
  fx: { name: 'FX', tone: 'cyan', icon: 'comet' },
};

// The parts of a view that the workspace is drawn from. The bridge hands a part that did not
// change over as the same object, so a view needs drawing again only when one of its parts is
// not the object drawn last; nothing is compared as text.
function drawnParts(home) {
  const view = home || {};
  return [view.playlists, view.pad_catalog, view.imported_tracks];
}

export function partsDrawn(home) {
  const drawn = state.renderedView;
  return !!drawn && drawnParts(home).every((part, i) => part === drawn[i]);
}

// What each part of the drawn workspace was drawn from: a drawing leaves a part alone when it
// would come out the same, so an edit redraws only what it changed (a rename, the playlist
// selector; a move, one card) and the page keeps the rest, its focus and scroll included.
const drawnMarkup = new Map();
// Each card's markup without its playback parts, which are kept up to date in place.
const cardMarkup = new WeakMap();

// A part's `live` reads what the user or an update in place may have changed in it since it was
// drawn (the box's text, the download button's look); a part whose `live` changed is drawn again.
const WORKSPACE_PARTS = [
  {
    name: 'toolbar',
    selector: '.library-panel > .playlist-toolbar',
    markup: (home, playlist) => toolbarMarkup(home, playlist),
    live: (element) => `${element.querySelector('select').value}\n${element.querySelector('#download-playlist').outerHTML}`,
    bind: bindToolbar,
  },
  { name: 'search', selector: '.library-panel > .search-bar', markup: () => searchMarkup(), live: (element) => element.querySelector('input').value, bind: bindSearch },
  { name: 'switch', selector: '.library-panel > .library-switch', markup: (home) => switchMarkup(home), bind: bindLibrarySwitch },
  {
    name: 'progress',
    selector: '.library-panel > #download-progress',
    markup: () => progressMarkup(),
    live: (element) => `${element.hidden}\n${element.textContent}`,
    bind: () => {},
  },
  {
    name: 'performance',
    selector: '.performance-panel',
    // The pads' handlers act on the playlist's id and pads, which the markup may not show.
    markup: (home, playlist) => `${JSON.stringify([playlist.id ?? null, playlist.padIds])}${performancePanel(home, playlist)}`,
    bind: (playlist) => {
      bindPerformance(playlist);
      app.querySelectorAll('.pad').forEach((pad) => {
        setProgress(pad, padProgress(deck.padState(padKey(playlist.id, Number(pad.getAttribute('data-slot'))))));
      });
    },
  },
];

export function renderWorkspace() {
  const home = state.home || {};
  state.renderedView = drawnParts(home);
  const playlist = shownPlaylist();
  const workspace = app.querySelector(':scope > .workspace');
  if (!workspace) {
    drawWholeWorkspace(home, playlist);
    return;
  }
  const amount = workspace.querySelector('.balance strong');
  if (amount) amount.textContent = balanceText();
  WORKSPACE_PARTS.forEach((part) => {
    const markup = part.markup(home, playlist);
    const element = app.querySelector(part.selector);
    if (drawnMarkup.get(part.name) === markup && drawnMarkup.get(`${part.name} live`) === liveOf(part)) return;
    const template = document.createElement('template');
    template.innerHTML = part.name === 'performance' ? performancePanel(home, playlist) : markup;
    element.replaceWith(template.content);
    drawnPart(part, markup, playlist);
  });
  drawTrackList(home, playlist);
  // The drawing replaces any open dialog: the host is hidden and emptied.
  const popup = page.popupHost();
  popup.hidden = true;
  popup.replaceChildren();
  page.updateNoticeBadge();
}

function drawWholeWorkspace(home, playlist) {
  drawnMarkup.clear();
  app.innerHTML = `
    <div class="workspace">
      <header class="topbar">
        <img class="topbar-logo" src="${LOGO}" alt="${text(BRAND)}">
        <div class="header-actions">
          <div class="balance"><small>SALDO</small><strong>${balanceText()}</strong></div>
          <button type="button" id="notices" class="round-button notices-button" aria-label="Notificaciones">${icon('bell', 24)}<span class="notice-count" hidden></span></button>
          <button type="button" id="profile" class="round-button profile-button" aria-label="Cuenta y cerrar sesión">${icon('user', 27)}</button>
        </div>
      </header>
      <div class="workspace-grid">
        ${libraryPanel(home, playlist)}
        ${performancePanel(home, playlist)}
      </div>
      <div id="popup" class="popup" hidden></div>
    </div>`;
  page.updateNoticeBadge();
  bindTopbar();
  WORKSPACE_PARTS.forEach((part) => drawnPart(part, part.markup(home, playlist), playlist));
  drawTrackList(home, playlist);
}

function liveOf(part) {
  const element = app.querySelector(part.selector);
  return part.live && element ? part.live(element) : '';
}

function drawnPart(part, markup, playlist) {
  drawnMarkup.set(part.name, markup);
  drawnMarkup.set(`${part.name} live`, liveOf(part));
  part.bind(playlist);
}

function libraryPanel(home, playlist) {
  return `
    <section class="library-panel">
      ${toolbarMarkup(home, playlist)}
      ${searchMarkup()}
      ${switchMarkup(home)}
      ${progressMarkup()}
      <div class="tracks"></div>
    </section>`;
}

function toolbarMarkup(home, playlist) {
  const playlists = playlistsOf(home);
  const options = playlists.length > 0
    ? playlists.map((p) => `<option value="${text(p.id)}"${p.id === playlist.id ? ' selected' : ''}>${text(p.name)}</option>`).join('')
    : '<option value="">Crea tu primera playlist</option>';
  return `<div class="playlist-toolbar">
        <select id="playlist-select" aria-label="Playlist seleccionada">${options}</select>
        ${downloadButtonMarkup(state.offlineReady, !playlist.id)}
        <button type="button" id="menu" class="toolbar-button" aria-label="Más opciones">${icon('dots', 23)}</button>
      </div>`;
}

function searchMarkup() {
  return `<label class="search-bar">${icon('search', 25)}
        <input id="search" type="search" placeholder="Buscar pista, orquesta o género…" aria-label="Buscar pistas" value="${text(state.query)}">
      </label>`;
}

function switchMarkup(home) {
  const importedCount = Array.isArray(home.imported_tracks) ? home.imported_tracks.length : 0;
  return `<div class="library-switch">
        <button type="button" id="tambolin-library" class="library-button">${icon('plus', 18)} Pistas Tambolin</button>
        <button type="button" id="imported-library" class="library-button">${icon('plus', 18)} Pistas importadas <small>${importedCount}/${IMPORT_LIMIT}</small></button>
      </div>`;
}

function progressMarkup() {
  return `<p id="download-progress" class="download-progress"${state.downloading ? '' : ' hidden'}>${text(state.downloadProgress)}</p>`;
}

// Draws the shown playlist's cards that match the search into the track list, keeping every
// drawn card whose markup would come out the same and moving only what changed place. Answers
// whether the list changed.
function drawTrackList(home, playlist) {
  const list = app.querySelector('.workspace .tracks');
  page.setOrderBase();
  const shown = tracksOf(playlist).filter((track) => matchesSearch(track, state.query));
  if (shown.length === 0) {
    const empty = emptyListMarkup(home);
    if (drawnMarkup.get('empty list') === empty && list.firstElementChild && list.firstElementChild.matches('.empty')) return false;
    list.innerHTML = empty;
    drawnMarkup.set('empty list', empty);
    const first = list.querySelector('#create-first-playlist');
    if (first) first.addEventListener('click', () => page.openCreatePlaylist(true));
    return true;
  }
  drawnMarkup.delete('empty list');
  const spare = new Map();
  list.querySelectorAll(':scope > article.track').forEach((card) => {
    const id = card.getAttribute('data-track-id');
    if (!spare.has(id)) spare.set(id, []);
    spare.get(id).push(card);
  });
  const still = shown.map((track) => trackCard(track, false));
  const cards = new Array(shown.length);
  const fresh = [];
  shown.forEach((track, i) => {
    const same = spare.get(String(track.id ?? ''));
    const at = same ? same.findIndex((card) => cardMarkup.get(card) === still[i]) : -1;
    if (at >= 0) cards[i] = same.splice(at, 1)[0];
    else fresh.push(i);
  });
  if (fresh.length > 0) {
    const template = document.createElement('template');
    template.innerHTML = fresh.map((i) => trackCard(shown[i])).join('');
    const made = Array.from(template.content.children);
    fresh.forEach((i, k) => {
      cards[i] = made[k];
      cardMarkup.set(made[k], still[i]);
    });
  }
  const keep = new Set(cards);
  let changed = fresh.length > 0;
  Array.from(list.childNodes).forEach((node) => {
    if (keep.has(node)) return;
    node.remove();
    changed = true;
  });
  if (placeCards(list, cards)) changed = true;
  bindTrackList(fresh.map((i) => cards[i]));
  return changed;
}

// Puts `cards` (every node of the list) in their order, and answers whether any moved. A card
// that holds the focus (a handle moved with Alt and the arrows) is not moved itself: taking it
// out of the document would drop the focus to the page. The cards after it go after it, and the
// ones before it before it.
function placeCards(list, cards) {
  let moved = false;
  const put = (card, before) => {
    list.insertBefore(card, before);
    moved = true;
  };
  const pivot = cards.findIndex((card) => card.contains(document.activeElement));
  if (pivot < 0) {
    const placed = list.children;
    cards.forEach((card, i) => {
      if (placed[i] !== card) put(card, placed[i] || null);
    });
    return moved;
  }
  for (let i = pivot + 1; i < cards.length; i += 1) {
    if (cards[i - 1].nextSibling !== cards[i]) put(cards[i], cards[i - 1].nextSibling);
  }
  for (let i = pivot - 1; i >= 0; i -= 1) {
    if (cards[i].nextSibling !== cards[i + 1]) put(cards[i], cards[i + 1]);
  }
  return moved;
}

function emptyListMarkup(home) {
  if (playlistsOf(home).length > 0) return '<div class="empty">No hay pistas con esta búsqueda.</div>';
  return `
    <div class="empty">
      <h2>Prepara tu repertorio</h2>
      <p>Crea una playlist y elige las pistas que usarás en tu próximo show.</p>
      <button type="button" id="create-first-playlist" class="primary">Crear playlist</button>
    </div>`;
}

function trackCard(track, playback = true) {
  const title = text(track.title);
  const play = playback ? trackPlayback(track) : IDLE_PLAYBACK;
  const pending = track.pendingSave === true;
  const imported = isImported(track);
  const missing = imported && track.local_available === false;
  const editable = isCustom(selectedPlaylist());
  const ordering = editable && state.query === '';
  const lyrics = hasLyrics(track);
  let detail;
  if (imported) {
    detail = `<span class="tag">Local</span>${missing ? ' · Archivo no disponible en esta PC' : ''}`;
  } else if (pending) {
    detail = 'Guardando…';
  } else {
    detail = text(track.genre);
  }
  const cover = typeof track.cover_url === 'string' && track.cover_url
    ? `<img src="${text(track.cover_url)}" alt="" loading="lazy">`
    : icon('music', 29);
  const drawnPlaying = play.active && !play.paused && deck.loadingTrackId === '';
  const playContent = play.loading
    ? `<span class="play-loader">${icon('loader', 20)}</span>`
    : icon(play.active && !play.paused ? 'pause' : 'play', 21);
  // A card drawn while its track loads shows the label of a paused track until the next update.
  const playLabel = `${play.active && !play.paused && !play.loading ? 'Pausar' : 'Reproducir'} ${title}`;
  const timeline = play.active ? `
        <input type="range" class="timeline" min="0" max="${Math.max(1, play.duration)}" value="${play.position}"
          aria-label="Posición de ${title}"${play.loading ? ' disabled' : ''}>
        <small class="playback-time">${trackTime(play.position)} / ${trackTime(play.duration)}</small>` : '';
  return `
    <article class="track${play.active ? ' active' : ''}${drawnPlaying ? ' playing' : ''}" data-track-id="${text(track.id)}">
      <button type="button" class="drag-handle" data-drag="${text(track.id)}" aria-label="Ordenar ${title}"
        title="Arrastra para ordenar. Alt + flechas para mover."${ordering ? '' : ' disabled'}>${icon('grip', 20)}</button>
      <div class="cover">${cover}<span class="cover-time">${trackTime(play.active ? play.remaining : track.duration_seconds)}</span></div>
      <div class="track-info">
        <strong title="${title}">${title}</strong>
        <span class="artist">${text(track.artist)}</span>
        <small>${detail}</small>${timeline}
      </div>
      <div class="track-actions">
        <button type="button" class="play" data-play="${text(track.id)}" data-shown="${play.loading ? 'drawn-loading' : playButtonState(play)}" aria-label="${playLabel}"${pending || missing ? ' disabled' : ''}>${playContent}</button>
        <button type="button" class="stop" data-stop="${text(track.id)}" aria-label="Detener ${title}">${icon('stop', 20)}</button>
        <button type="button" class="lyrics${lyrics ? '' : ' muted'}" data-lyrics="${text(track.id)}" aria-label="Ver letra de ${title}"${lyrics ? '' : ' disabled'}>${icon('lyrics', 22)}</button>
        <button type="button" class="delete" data-remove="${text(track.id)}" aria-label="Eliminar ${title} de la playlist"${pending || !editable ? ' disabled' : ''}>${icon('trash', 21)}</button>
      </div>
    </article>`;
}

function performancePanel(home, playlist) {
  const pads = [1, 2, 3, 4, 5, 6].map((slot) => padCard(slot, playlist)).join('');
  const channels = MIXER_CHANNELS.map((channel) => {
    const value = Math.round(deck[channel.field] * 100);
    return `
      <div class="mixer-channel ${channel.tone}"${channel.disabled ? ` title="${text(channel.disabled)}"` : ''}>
        <span class="mixer-label">${icon(channel.icon, 22)} ${channel.label}</span>
        <input type="range" class="volume-control" data-volume="${channel.label}" min="0" max="100" value="${value}"
          aria-label="Volumen ${channel.label}"${channel.disabled ? ' disabled' : ''}>
        <output class="volume-value">${value}%</output>
        ${icon('volume', 20)}
      </div>`;
  }).join('');
  return `
    <section class="performance-panel">
      <div class="pads">${pads}</div>
      <div class="pad-hint">${icon('info', 17)} <span>Toca un pad asignado para reproducirlo junto a la pista.</span>
        <button type="button" id="stop-all" class="stop-all"${deck.hasActivity() ? '' : ' disabled'}>${icon('stop', 17)} Detener todos los audios</button>
      </div>
      <div class="mixer">${channels}</div>
    </section>`;
}

// The sound of a slot as shown: the one its player sounds while active, else the assigned one.
function padCard(slot, playlist) {
  const catalog = listOf(state.home && state.home.pad_catalog);
  const player = deck.padState(padKey(playlist.id, slot));
  const active = deck.padActive(player);
  const soundId = active ? player.id : playlist.padIds[slot - 1];
  const sound = catalog.find((entry) => entry.id === soundId) || null;
  const type = sound && Object.hasOwn(PAD_TYPES, sound.type) ? PAD_TYPES[sound.type] : null;
  return `
    <div class="pad${type ? ` ${type.tone}` : ''}${active ? ' active' : ''}" data-slot="${slot}">
      <span class="pad-label">PAD ${slot}</span>
      <button type="button" class="pad-stop" data-pad-stop="${slot}" aria-label="Detener PAD ${slot}"${active ? '' : ' hidden'}>${icon('stop', 18)}</button>
      <button type="button" class="pad-settings" data-pad-settings="${slot}" aria-label="Cambiar audio del PAD ${slot}">${icon('settings', 20)}</button>
      <button type="button" class="pad-play" aria-label="Reproducir PAD ${slot}">
        ${icon(type ? type.icon : 'plus', 28)}
        <strong>${sound ? text(sound.title) : 'Sin asignar'}</strong>
        ${type ? `<small>${type.name}</small>` : ''}
      </button>
    </div>`;
}

function bindTopbar() {
  app.querySelector('#notices').addEventListener('click', () => {
    page.showNotices();
    page.updateNoticeBadge();
  });
  app.querySelector('#profile').addEventListener('click', () => {
    const home = state.home || {};
    const name = home.display_name || home.email || 'Mi cuenta';
    page.openPopup(`
      <div class="account-menu">
        <strong>${text(name)}</strong>
        <button type="button" id="signout" class="menu-item">${icon('logout', 18)} Cerrar sesión</button>
        <button type="button" id="support-whatsapp" class="menu-item">${icon('whatsapp', 20)} Soporte por WhatsApp</button>
        <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
      </div>`);
  });
}

function bindToolbar() {
  app.querySelector('#playlist-select').addEventListener('change', (event) => {
    state.playlistId = event.target.value || null;
    state.query = '';
    state.offlineReady = false;
    renderWorkspace();
    page.updateOfflineStatus();
  });
  app.querySelector('#download-playlist').addEventListener('click', page.openDownloadMenu);
  app.querySelector('#menu').addEventListener('click', () => page.openPlaylistOptions());
}

function bindSearch() {
  const search = app.querySelector('#search');
  search.addEventListener('input', () => {
    state.query = search.value;
    updateTracks();
  });
  search.addEventListener('blur', updateTracks);
}

function bindLibrarySwitch() {
  // With no playlist at all the picker gets the empty placeholder: it browses, and adds nothing.
  app.querySelector('#tambolin-library').addEventListener('click', () => page.openTrackPicker(shownPlaylist(), '', false, 'tambolin'));
  app.querySelector('#imported-library').addEventListener('click', () => page.openTrackPicker(shownPlaylist(), '', false, 'local'));
}

// Rebuilds only the track list, so the search box keeps the focus while the user types. Cards
// that would come out the same are kept: leaving the search box by a click on a card must not
// replace the card's button under the pointer before the click lands.
function updateTracks() {
  if (!app.querySelector('.workspace .tracks')) return;
  if (drawTrackList(state.home || {}, shownPlaylist())) updateAudioUi();
}

// Binds the newly drawn `cards` of the track list.
function bindTrackList(cards) {
  cards.forEach((card) => {
    bindCoverFallbacks(card);
    const track = findTrack(card.getAttribute('data-track-id'));
    setProgress(card, track ? trackPlayback(track).progress : '0%');
    card.querySelectorAll('[data-lyrics]').forEach((button) => {
      button.addEventListener('click', () => page.showLyrics(button.getAttribute('data-lyrics')));
    });
  });
  bindTrackControls(cards);
}

// The controls of the newly drawn cards: reordering, play, stop, removal and the timeline.
function bindTrackControls(cards) {
  page.bindTrackOrder(cards);
  cards.forEach((card) => {
    card.querySelectorAll('[data-play]').forEach((button) => {
      button.addEventListener('click', () => deck.toggleTrack(button.getAttribute('data-play')).catch(page.audioError));
    });
    card.querySelectorAll('[data-stop]').forEach((button) => {
      button.addEventListener('click', () => {
        if (button.getAttribute('data-stop') === deck.trackId) deck.stopTrack();
      });
    });
    card.querySelectorAll('[data-remove]').forEach((button) => {
      button.addEventListener('click', () => page.removeTrack(button.getAttribute('data-remove')));
    });
    card.querySelectorAll('.timeline').forEach(bindTimeline);
  });
}

// A cover whose address does not answer shows the placeholder of a track without a cover, not
// the browser's broken-image sign. (Inline handlers are refused by the page's policy.)
function bindCoverFallbacks(list) {
  list.querySelectorAll('.cover img').forEach((image) => {
    image.addEventListener('error', () => {
      image.insertAdjacentHTML('afterend', icon('music', 29));
      image.remove();
    }, { once: true });
  });
}

export function balanceText() {
  return state.balance ? soles(state.balance.balance_cents) : 'S/—';
}

function bindPerformance(playlist) {
  const panel = app.querySelector('.performance-panel');
  panel.querySelectorAll('.pad').forEach((pad) => {
    const slot = Number(pad.getAttribute('data-slot'));
    const key = padKey(playlist.id, slot);
    pad.querySelector('.pad-play').addEventListener('click', () => {
      const soundId = playlist.padIds[slot - 1];
      if (typeof soundId !== 'string' || soundId === '') return;
      deck.togglePad(soundId, key).catch(page.audioError);
    });
    pad.querySelector('.pad-stop').addEventListener('click', () => deck.stopPad(key));
    pad.querySelector('.pad-settings').addEventListener('click', () => {
      if ((state.home || {}).offline_mode === true) {
        page.showMessage('Conéctate para cambiar pads', 'La configuración se sincroniza con tu cuenta cuando tengas internet.');
      } else {
        page.openPadPicker(playlist, slot);
      }
    });
  });
  panel.querySelector('#stop-all').addEventListener('click', () => {
    deck.stopAll();
    page.stopPreview();
  });
  panel.querySelectorAll('.volume-control').forEach((input) => {
    const channel = MIXER_CHANNELS.find((c) => c.label === input.getAttribute('data-volume'));
    const output = input.parentElement.querySelector('.volume-value');
    input.addEventListener('input', () => {
      if (!channel || channel.disabled) return;
      deck[channel.field] = Number(input.value) / 100;
      output.textContent = `${Math.round(deck[channel.field] * 100)}%`;
      deck.volumes();
    });
  });
}

// The download button's look: its class, icon, hover text and label all follow one state, as
// the workspace draws it and as the offline status answer corrects it.
const DOWNLOAD_LOOK = {
  ready: { title: 'Playlist disponible offline. Clic para administrar.', icon: 'check', label: 'Playlist descargada' },
  notReady: { title: 'Descargar playlist para usar sin conexión', icon: 'download', label: 'Descargar playlist' },
};

function downloadButtonMarkup(ready, disabled) {
  const look = ready ? DOWNLOAD_LOOK.ready : DOWNLOAD_LOOK.notReady;
  return `<button type="button" id="download-playlist" class="download${ready ? ' ready' : ''}"
          title="${look.title}" aria-label="${look.label}"${disabled ? ' disabled' : ''}>${icon(look.icon, 26)}</button>`;
}

export function markDownloadButton(ready) {
  const button = document.querySelector('#download-playlist');
  if (!button) return;
  const look = ready ? DOWNLOAD_LOOK.ready : DOWNLOAD_LOOK.notReady;
  button.title = look.title;
  button.classList.toggle('ready', ready);
  button.innerHTML = icon(look.icon, 26);
  button.setAttribute('aria-label', look.label);
}
