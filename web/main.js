// The page's main module: the bridge to the backend, start-up, the splash, the access and
// fallback screens, the dialog frame, the notice toast, the workspace with its playlist editing,
// background sync and notices, playback with its pads and mixer, import and offline download.
import { AudioDeck, playUntilBegun, reviveWhenStalled } from './audio.js';
import { icon } from './icons.js';
import { errorText, finiteNumber, lower, soles, text, trackTime } from './text.js';
import { showTrackPicker } from './track_picker.js';

// The brand name, shown as the logo's alternative text and in the register subtitle.
const BRAND = 'Tambolin';
const LOGO = './assets/logo-tambolin.webp';
const NO_BRIDGE = 'Abre esta pantalla en Tambolin App Windows.';
const PROFILE_INCOMPLETE = 'Completa tu nombre, celular y acepta los términos.';
const RESET_SENT = 'Si el correo tiene una cuenta, recibirás un enlace para recuperar el acceso.';
const SYNC_EVERY_MS = 30000;
const NOTICES_EVERY_MS = 60000;
const TOAST_MS = 8000;
const NOTICE_KEY_PREFIX = 'tambolin-notices:';
const NOTICE_LIMIT = 100;

// The bridge's command function, taken once; absent when the page is opened outside the shell.
const bridge = window.__TAMBOLIN__;
const invoke = bridge && typeof bridge.invoke === 'function' ? bridge.invoke : null;

const app = document.querySelector('#app');

const state = {
  home: null,
  balance: null,
  playlistId: null,
  query: '',
  error: '',
  busy: false,
  email: '',
  downloading: false,
  downloadProgress: '',
  offlineReady: false,
  tutorialDismissed: false,
  renderedView: null,
  downloadCompleted: 0,
  downloadBytes: new Map(),
  importing: false,
};

let accessMode = 'login';
let accessDraft = {};
let registrationProfile = null;
let accessMessage = '';
let workspaceRevision = 0;
let syncing = false;
let noticeItems = [];
let noticesBusy = false;
let noticeAccount = '';
let popupReturnFocus = null;

// The playback deck of tracks and pads; the demo preview has its own element.
const deck = new AudioDeck(invoke, updateAudioUi);
deck.onTrackStarted = (id) => {
  if (!isLocalTrackId(id) || !invoke) return;
  invoke('record_local_play', { itemId: id }).catch((error) => {
    console.error('No pudimos guardar la reproducción local:', error);
  });
};

const preview = new Audio();
preview.preload = 'none';
reviveWhenStalled(preview);
let previewId = '';
// Raised by every stop and pause of the demo: a play that was still waiting then gives up silently.
let previewGeneration = 0;

// ---------------------------------------------------------------------------------------------
// Demo preview of the track picker and the notices dialog (one demo at a time)

const DEMO_FAILED = 'No pudimos reproducir esta demo.';

function httpsAudio(item) {
  return typeof item.audio_url === 'string' && item.audio_url.startsWith('https://');
}

// Plays or pauses an item's demo: an imported track through the URL the backend answers, a
// catalogue track from the service's own https address. Fails only when the URL command fails.
async function playPreview(item) {
  if (!item) return;
  const imported = isImported(item);
  if (!imported && !httpsAudio(item)) return;
  if (previewId && item.id === previewId) {
    if (preview.paused) {
      await playUntilBegun(preview, () => {}).promise.catch(() => {});
    } else {
      previewGeneration += 1;
      preview.pause();
    }
    updatePreviewButtons();
    return;
  }
  stopPreview();
  const load = previewGeneration;
  previewId = item.id;
  preview.volume = imported ? 0.95 : 1;
  let url;
  try {
    url = imported ? await invoke('audio_stream_url', { itemId: item.id }) : item.audio_url;
  } catch (error) {
    if (load !== previewGeneration) return;
    previewId = '';
    updatePreviewButtons();
    throw error;
  }
  if (load !== previewGeneration) return;
  preview.src = url;
  try {
    await playUntilBegun(preview, () => {}).promise;
  } catch {
    // A demo stopped or paused while it started is no failure.
    if (load === previewGeneration) {
      previewId = '';
      const line = document.querySelector('.preview-error');
      if (line) line.textContent = DEMO_FAILED;
    }
  }
  updatePreviewButtons();
}

function stopPreview() {
  previewGeneration += 1;
  preview.pause();
  preview.removeAttribute('src');
  preview.load();
  previewId = '';
  updatePreviewButtons();
}

function demoPlaying(id) {
  return !!previewId && id === previewId && !preview.paused;
}

// The state each demo button was last given: only the ones whose state changes are written
// again. A hidden dialog's buttons are left alone: its host is emptied before it shows anything
// again. The picker draws its rows with the state of the moment (track_picker.js).
const previewButtonShown = new WeakMap();

function updatePreviewButtons() {
  document.querySelectorAll('#popup:not([hidden]) [data-demo]').forEach((button) => {
    const playing = demoPlaying(button.getAttribute('data-demo'));
    if (previewButtonShown.get(button) === playing) return;
    previewButtonShown.set(button, playing);
    button.innerHTML = icon(playing ? 'pause' : 'play', 21);
    button.setAttribute('aria-label', `${playing ? 'Pausar' : 'Reproducir'} demo`);
    button.classList.toggle('playing', playing);
  });
}

['play', 'pause', 'ended', 'waiting'].forEach((name) => preview.addEventListener(name, updatePreviewButtons));

// Stops everything the page plays: the track, every pad and the demo preview.
function stopAll() {
  deck.stopAll();
  stopPreview();
}

// ---------------------------------------------------------------------------------------------
// Dialog frame

function popupHost() {
  return document.querySelector('#popup');
}

function popupShown() {
  const popup = popupHost();
  return !!popup && !popup.hidden;
}

function openPopup(markup) {
  const popup = popupHost();
  if (!popup) return;
  stopPreview();
  if (popup.hidden) popupReturnFocus = document.activeElement;
  popup.innerHTML = markup;
  popup.hidden = false;
  const panel = popup.firstElementChild;
  if (!panel) return;
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.tabIndex = -1;

  const title = panel.querySelector('h2, .picker-heading strong, :scope > strong');
  if (title) {
    title.id = 'modal-title';
    title.classList.add('modal-title');
    title.setAttribute('role', 'heading');
    title.setAttribute('aria-level', '2');
    panel.setAttribute('aria-labelledby', 'modal-title');
  } else {
    panel.setAttribute('aria-label', 'Opciones');
  }

  const iconClose = Array.from(popup.querySelectorAll('button#close-popup'))
    .find((button) => button.getAttribute('aria-label') === 'Cerrar');
  if (iconClose) iconClose.remove();
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'modal-close';
  close.setAttribute('data-close-popup', '');
  close.setAttribute('aria-label', 'Cerrar ventana');
  close.innerHTML = icon('x', 22);
  if (iconClose) close.id = 'close-popup';
  panel.prepend(close);

  popup.querySelectorAll('#close-popup, [data-close-popup]').forEach((button) => {
    button.addEventListener('click', closePopup);
  });
  bindSharedButtons(popup);
  popup.onclick = (event) => {
    if (event.target === popup) closePopup();
  };

  const field = panel.querySelector('input:not([disabled]), textarea');
  (field || panel).focus();
}

function bindSharedButtons(popup) {
  const on = (id, action) => {
    const button = popup.querySelector(`button#${id}`);
    if (button) button.addEventListener('click', action);
  };
  on('support-whatsapp', async () => {
    try {
      await invoke('open_support', {});
    } catch (error) {
      showMessage('Soporte', errorText(error));
    }
  });
  on('signout', signOut);
  on('refresh', () => {
    closePopup();
    backgroundSync(true);
  });
  on('rename-playlist', () => managePlaylist('rename'));
  on('delete-playlist', () => managePlaylist('delete'));
  on('create-playlist', () => openCreatePlaylist(false));
}

function closePopup() {
  const popup = popupHost();
  if (!popup) return;
  popup.hidden = true;
  stopPreview();
  const target = popupReturnFocus;
  popupReturnFocus = null;
  if (target && target.isConnected && typeof target.focus === 'function') target.focus();
}

function showMessage(title, detail) {
  openPopup(`
    <div class="message-view">
      <strong>${text(title)}</strong>
      <p>${text(detail)}</p>
      <div class="modal-actions"><button type="button" class="primary" data-close-popup>Cerrar</button></div>
    </div>`);
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea, select, a[href], [tabindex="0"]';

function onDocumentKeydown(event) {
  if (!popupShown()) return;
  const panel = popupHost().firstElementChild;
  if (!panel) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    closePopup();
    return;
  }
  // WebKitGTK gives Shift+Tab the key "Unidentified" (GTK's ISO_Left_Tab) and the code "Tab".
  if (event.key !== 'Tab' && event.code !== 'Tab') return;
  // Only the first and the last shown controls matter.
  const candidates = panel.querySelectorAll(FOCUSABLE);
  const shown = (element) => element.getClientRects().length > 0;
  let firstAt = 0;
  while (firstAt < candidates.length && !shown(candidates[firstAt])) firstAt += 1;
  if (firstAt === candidates.length) {
    event.preventDefault();
    panel.focus();
    return;
  }
  let lastAt = candidates.length - 1;
  while (!shown(candidates[lastAt])) lastAt -= 1;
  const first = candidates[firstAt];
  const last = candidates[lastAt];
  const active = document.activeElement;
  if (!panel.contains(active) || active === panel) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

// ---------------------------------------------------------------------------------------------
// Notice toast frame

let toast = null;
let toastTimer = 0;

function removeToast() {
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = 0;
  if (toast) toast.remove();
  toast = null;
}

function showToast(title, body, onView) {
  removeToast();
  const aside = document.createElement('aside');
  aside.className = 'notice-toast';
  aside.setAttribute('role', 'status');
  aside.innerHTML = `
    <button type="button" class="notice-toast-close" aria-label="Cerrar notificación">${icon('x', 20)}</button>
    <strong>${text(title)}</strong>
    <p>${text(body)}</p>
    <button type="button" class="secondary notice-view">Ver notificaciones</button>`;
  aside.querySelector('.notice-toast-close').addEventListener('click', removeToast);
  aside.querySelector('.notice-view').addEventListener('click', () => {
    removeToast();
    onView();
  });
  document.body.append(aside);
  toast = aside;
  toastTimer = setTimeout(removeToast, TOAST_MS);
}

// ---------------------------------------------------------------------------------------------
// Splash, access and fallback screens

function brandColumn() {
  return `
    <section class="login-brand">
      <img class="brand-logo" src="${LOGO}" alt="${text(BRAND)}">
      <p class="tagline">Tu repertorio, listo para el show.</p>
    </section>`;
}

function renderStarting(recovering = false) {
  app.innerHTML = `
    <main class="session-start" role="status" aria-live="polite">
      <img class="splash-logo" src="${LOGO}" alt="${text(BRAND)}">
      <div class="splash-spinner">${icon('music', 36)}</div>
      <h1>${recovering ? 'Recuperando sesión…' : 'Iniciando…'}</h1>
      <p>Estamos preparando tu Biblioteca Musical.</p>
    </main>`;
}

const ACCESS_TEXTS = {
  login: {
    heading: 'Ingresa a Tambolin',
    paragraph: 'Usa la misma cuenta de tu biblioteca musical.',
    submit: 'Ingresar',
  },
  register: {
    heading: 'Crea tu cuenta',
    paragraph: `Una cuenta para Windows, Android y ${BRAND}.`,
    submit: 'Crear cuenta',
  },
  reset: {
    heading: 'Recupera tu acceso',
    paragraph: 'Te enviaremos un enlace para cambiar tu contraseña.',
    submit: 'Enviar enlace',
  },
};

function accessFields(mode) {
  const name = `
    <label class="field"><span>Nombre completo</span>
      <input name="name" autocomplete="name" minlength="2" maxlength="120" required></label>`;
  const email = `
    <label class="field"><span>Correo electrónico</span>
      <input name="email" type="email" autocomplete="username" maxlength="254" required></label>`;
  const phone = `
    <label class="field"><span>Celular</span>
      <input name="phone" type="tel" autocomplete="tel" placeholder="+51 999 999 999" maxlength="24" required></label>`;
  const password = `
    <label class="field"><span>Contraseña</span>
      <span class="password-row">
        <input name="password" type="password" minlength="6" required
          autocomplete="${mode === 'register' ? 'new-password' : 'current-password'}">
        <button type="button" id="show-password" class="icon-button" aria-label="Mostrar contraseña">${icon('eye', 20)}</button>
      </span></label>`;
  const terms = `
    <div class="terms">
      <label><input type="checkbox" name="terms" required> Acepto los</label>
      <button type="button" class="inline-link" data-link="terms">Términos</button> y la
      <button type="button" class="inline-link" data-link="privacy">Privacidad</button>.
    </div>`;
  if (mode === 'register') return name + email + phone + password + terms;
  if (mode === 'reset') return email;
  return email + password;
}

function accessModeButtons(mode) {
  if (mode === 'login') {
    return `
      <button type="button" class="access-link" data-mode="reset">Olvidé mi contraseña</button>
      <button type="button" class="secondary" data-mode="register">Crear cuenta</button>`;
  }
  return '<button type="button" class="secondary" data-mode="login">Ya tengo cuenta · Iniciar sesión</button>';
}

function renderLogin() {
  if (!state.email) registrationProfile = null;
  const mode = ACCESS_TEXTS[accessMode] ? accessMode : 'login';
  const texts = ACCESS_TEXTS[mode];
  app.innerHTML = `
    <main class="login-layout">
      ${brandColumn()}
      <form id="login-form" class="login-card">
        <h1>${texts.heading}</h1>
        <p class="card-lead">${text(texts.paragraph)}</p>
        ${accessFields(mode)}
        <p class="form-error" role="alert">${text(state.error)}</p>
        <p class="access-success" role="status">${text(accessMessage)}</p>
        <button type="submit" class="primary">${texts.submit}</button>
        ${accessModeButtons(mode)}
      </form>
    </main>`;

  const form = app.querySelector('#login-form');
  for (const [key, value] of Object.entries(accessDraft)) {
    const input = form.elements.namedItem(key);
    if (input instanceof HTMLInputElement && input.type !== 'password') input.value = String(value ?? '');
  }

  form.querySelectorAll('[data-mode]').forEach((button) => {
    button.addEventListener('click', () => {
      accessDraft = { email: fieldValue(form, 'email') };
      accessMode = button.dataset.mode;
      state.error = '';
      accessMessage = '';
      renderLogin();
    });
  });
  form.querySelectorAll('[data-link]').forEach((button) => {
    button.addEventListener('click', () => openAccessLink(button.dataset.link));
  });
  const show = form.querySelector('#show-password');
  if (show) {
    show.addEventListener('click', () => {
      const input = form.elements.namedItem('password');
      const hidden = input.type === 'password';
      input.type = hidden ? 'text' : 'password';
      show.setAttribute('aria-label', hidden ? 'Ocultar contraseña' : 'Mostrar contraseña');
    });
  }
  form.addEventListener('submit', submitAccess);
}

function fieldValue(form, name) {
  const input = form.elements.namedItem(name);
  return input && typeof input.value === 'string' ? input.value : '';
}

function digitsOf(value) {
  return value.replace(/[^0-9]/g, '');
}

async function openAccessLink(kind) {
  if (!invoke) return;
  try {
    await invoke('open_access_link', { kind });
  } catch (error) {
    state.error = errorText(error);
    renderLogin();
  }
}

// The profile sent after sign-up: a phone typed with its own "+" prefix goes as typed,
// anything else as Peru's "+51" followed by its digits.
function buildRegistrationProfile(name, phone) {
  const trimmedPhone = phone.trim();
  return {
    displayName: name.trim(),
    phoneNumber: trimmedPhone.startsWith('+') ? trimmedPhone : `+51${digitsOf(phone)}`,
    acceptedTerms: true,
  };
}

async function submitAccess(event) {
  event.preventDefault();
  const form = event.currentTarget;
  if (!invoke) {
    state.error = NO_BRIDGE;
    renderLogin();
    return;
  }
  const mode = accessMode;
  accessDraft = {
    email: fieldValue(form, 'email'),
    name: fieldValue(form, 'name'),
    phone: fieldValue(form, 'phone'),
  };
  const password = fieldValue(form, 'password');
  if (mode === 'register') {
    const terms = form.elements.namedItem('terms');
    if (Array.from(accessDraft.name.trim()).length < 2 || digitsOf(accessDraft.phone).length < 9
        || !(terms && terms.checked)) {
      state.error = PROFILE_INCOMPLETE;
      renderLogin();
      return;
    }
  }

  state.busy = true;
  state.error = '';
  accessMessage = '';
  const submit = form.querySelector('button[type="submit"]');
  if (submit) submit.disabled = true;

  if (mode === 'reset') {
    try {
      await invoke('reset_password', { email: accessDraft.email });
      accessMessage = RESET_SENT;
    } catch (error) {
      state.error = errorText(error);
    }
    state.busy = false;
    renderLogin();
    return;
  }

  renderStarting(false);
  let summary;
  try {
    summary = await invoke(mode === 'register' ? 'sign_up' : 'sign_in',
      { email: accessDraft.email, password });
  } catch (error) {
    state.error = errorText(error);
    state.busy = false;
    renderLogin();
    return;
  }
  state.email = summary && typeof summary.email === 'string' ? summary.email : '';
  if (mode === 'register') registrationProfile = buildRegistrationProfile(accessDraft.name, accessDraft.phone);
  await enterLibrary();
}

// Sends a waiting registration profile, then loads the library; a failure of either lands on
// the fallback screen, with the profile still waiting when it was not sent.
async function enterLibrary() {
  try {
    if (registrationProfile) {
      await invoke('complete_registration', registrationProfile);
      registrationProfile = null;
    }
    await refresh();
  } catch (error) {
    state.error = errorText(error);
    state.busy = false;
    renderSignedIn();
  }
}

function renderSignedIn() {
  app.innerHTML = `
    <main class="login-layout">
      ${brandColumn()}
      <section class="login-card">
        <h1>Sesión iniciada</h1>
        <p class="card-lead">Ingresaste con ${text(state.email)}.</p>
        <p class="card-lead">Estamos conectando con tu biblioteca musical. Puedes volver a intentarlo.</p>
        <p class="form-error" role="alert">${text(state.error)}</p>
        <button type="button" id="retry" class="primary"${state.busy ? ' disabled' : ''}>${state.busy ? 'Conectando…' : 'Actualizar biblioteca'}</button>
        <button type="button" id="signout-fallback" class="secondary">Cerrar sesión</button>
      </section>
    </main>`;
  app.querySelector('#retry').addEventListener('click', () => {
    state.busy = true;
    state.error = '';
    renderSignedIn();
    enterLibrary();
  });
  app.querySelector('#signout-fallback').addEventListener('click', async () => {
    await invoke('sign_out', {});
    state.email = '';
    state.error = '';
    renderLogin();
  });
}

// ---------------------------------------------------------------------------------------------
// Workspace screen: top bar, playlist panel with its track cards, performance panel

const IMPORT_LIMIT = 50;
const EMPTY_PLAYLIST = Object.freeze({ name: '', tracks: [], pads: [] });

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

function listOf(value) {
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
}

function playlistsOf(home) {
  return listOf(home && home.playlists);
}

function tracksOf(playlist) {
  return listOf(playlist && playlist.tracks);
}

function findPlaylist(home, id) {
  if (id === null || id === undefined) return null;
  return playlistsOf(home).find((playlist) => playlist.id === id) || null;
}

// The preferred id when the view has that playlist, else the first playlist's id, else null.
function chooseSelection(home, preferredId) {
  const playlists = playlistsOf(home);
  if (playlists.some((playlist) => playlist.id === preferredId)) return preferredId;
  return playlists.length > 0 ? playlists[0].id : null;
}

function selectedPlaylist() {
  return findPlaylist(state.home, state.playlistId);
}

function normalizePlaylist(playlist) {
  return { ...playlist, padIds: Array.isArray(playlist.pads) ? playlist.pads : [] };
}

function shownPlaylist() {
  const playlists = playlistsOf(state.home);
  return normalizePlaylist(selectedPlaylist() || playlists[0] || EMPTY_PLAYLIST);
}

function isCustom(playlist) {
  return !!playlist && playlist.type === 'custom';
}

function isImported(track) {
  return track.source === 'windows_local';
}

function matchesSearch(track, query) {
  const needle = lower(query.trim());
  if (!needle) return true;
  return lower([track.title, track.artist, track.genre].map((part) => String(part ?? '')).join(' ')).includes(needle);
}

async function refresh(preferredId = state.playlistId) {
  const home = await invoke('load_home', {});
  state.home = home;
  state.playlistId = chooseSelection(home, preferredId);
  state.busy = false;
  renderWorkspace();
  updateOfflineStatus();
  loadNoticeCache();
  pollNotices();
  backgroundSync();
  if (!state.tutorialDismissed && !playlistsOf(home).some(isCustom)) openCreatePlaylist(true);
}

// The parts of a view that the workspace is drawn from. The bridge hands a part that did not
// change over as the same object, so a view needs drawing again only when one of its parts is
// not the object drawn last; nothing is compared as text.
function drawnParts(home) {
  const view = home || {};
  return [view.playlists, view.pad_catalog, view.imported_tracks];
}

function partsDrawn(home) {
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

function renderWorkspace() {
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
  const popup = popupHost();
  popup.hidden = true;
  popup.replaceChildren();
  updateNoticeBadge();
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
  updateNoticeBadge();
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
  setOrderBase();
  const shown = tracksOf(playlist).filter((track) => matchesSearch(track, state.query));
  if (shown.length === 0) {
    const empty = emptyListMarkup(home);
    if (drawnMarkup.get('empty list') === empty && list.firstElementChild && list.firstElementChild.matches('.empty')) return false;
    list.innerHTML = empty;
    drawnMarkup.set('empty list', empty);
    const first = list.querySelector('#create-first-playlist');
    if (first) first.addEventListener('click', () => openCreatePlaylist(true));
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

function hasLyrics(track) {
  return typeof track.lyrics === 'string' && track.lyrics.trim() !== '';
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

// A pad of one playlist and the same slot of another are different players, so a pad keeps
// sounding when the user switches playlists.
function padKey(playlistId, slot) {
  return `${playlistId ?? ''}:${slot}`;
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
    showNotices();
    updateNoticeBadge();
  });
  app.querySelector('#profile').addEventListener('click', () => {
    const home = state.home || {};
    const name = home.display_name || home.email || 'Mi cuenta';
    openPopup(`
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
    updateOfflineStatus();
  });
  app.querySelector('#download-playlist').addEventListener('click', openDownloadMenu);
  app.querySelector('#menu').addEventListener('click', () => openPlaylistOptions());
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
  app.querySelector('#tambolin-library').addEventListener('click', () => openTrackPicker(shownPlaylist(), '', false, 'tambolin'));
  app.querySelector('#imported-library').addEventListener('click', () => openTrackPicker(shownPlaylist(), '', false, 'local'));
}

function openPlaylistOptions() {
  const editable = isCustom(shownPlaylist());
  openPopup(`
    <div class="account-menu">
      <strong>Opciones de playlist</strong>
      <button type="button" id="create-playlist" class="menu-item">${icon('plus', 18)} Nueva playlist</button>
      <button type="button" id="refresh" class="menu-item">Sincronizar ahora</button>
      ${editable ? `
      <button type="button" id="rename-playlist" class="menu-item">Cambiar nombre</button>
      <button type="button" id="delete-playlist" class="menu-item danger">Eliminar playlist</button>` : ''}
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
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
      button.addEventListener('click', () => showLyrics(button.getAttribute('data-lyrics')));
    });
  });
  bindTrackControls(cards);
}

// The controls of the newly drawn cards: reordering, play, stop, removal and the timeline.
function bindTrackControls(cards) {
  bindTrackOrder(cards);
  cards.forEach((card) => {
    card.querySelectorAll('[data-play]').forEach((button) => {
      button.addEventListener('click', () => deck.toggleTrack(button.getAttribute('data-play')).catch(audioError));
    });
    card.querySelectorAll('[data-stop]').forEach((button) => {
      button.addEventListener('click', () => {
        if (button.getAttribute('data-stop') === deck.trackId) deck.stopTrack();
      });
    });
    card.querySelectorAll('[data-remove]').forEach((button) => {
      button.addEventListener('click', () => removeTrack(button.getAttribute('data-remove')));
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

function showLyrics(trackId) {
  const track = tracksOf(shownPlaylist()).find((t) => t.id === trackId);
  if (!track || !hasLyrics(track)) return;
  openPopup(`
    <div class="lyrics-view">
      <button type="button" id="close-popup" aria-label="Cerrar">${icon('x', 24)}</button>
      <h2>${text(track.title)}</h2>
      <p class="lyrics-text">${text(track.lyrics)}</p>
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
}

function balanceText() {
  return state.balance ? soles(state.balance.balance_cents) : 'S/—';
}

function showBalance(balance) {
  state.balance = balance;
  const amount = document.querySelector('.balance strong');
  if (amount) setText(amount, balanceText());
}

async function signOut() {
  stopAll();
  await invoke('sign_out', {});
  state.home = null;
  state.balance = null;
  state.email = '';
  noticeAccount = '';
  noticeItems = [];
  removeToast();
  renderLogin();
}

// ---------------------------------------------------------------------------------------------
// Playlist editing: creation wizard, track picker, rename, delete, removal and reordering

const NAME_TOO_SHORT = 'Ingresa un nombre de al menos 2 caracteres.';
const DRAG_THRESHOLD_PX = 5;
const DRAG_EDGE_PX = 45;
const DRAG_SCROLL_PX = 18;

// Shows a view that a local edit answered; the background sync sends the edit later.
function applyLocalHome(home, preferredId = state.playlistId) {
  workspaceRevision += 1;
  state.home = home;
  state.playlistId = chooseSelection(home, preferredId);
  renderWorkspace();
  updateOfflineStatus();
}

function afterEdit(answer, preferredId = state.playlistId) {
  applyLocalHome(answer && answer.home, preferredId);
  backgroundSync();
}

// Dialogs that end with a command's success are hidden directly: no focus goes back.
function hidePopup() {
  const popup = popupHost();
  if (popup) popup.hidden = true;
  popupReturnFocus = null;
}

function closeButton(size) {
  return `<button type="button" id="close-popup" aria-label="Cerrar">${icon('x', size)}</button>`;
}

function openCreatePlaylist(firstTime = false, name = '') {
  openPopup(`
    <form id="create-form" class="account-menu editor">
      <div class="picker-heading">
        <span class="step-label">Paso 1 de 2</span>
        <strong>${firstTime ? 'Crea tu primera playlist' : 'Nueva playlist'}</strong>
        ${closeButton(20)}
      </div>
      <p>Ponle un nombre para organizar tu repertorio.</p>
      <label class="field"><span>Nombre de la playlist</span>
        <input name="name" maxlength="100" minlength="2" required placeholder="Ej. Show de esta noche" value="${text(name)}"></label>
      <p class="form-error" role="alert"></p>
      <div class="modal-actions">
        <button type="button" id="not-now" class="secondary">Ahora no</button>
        <button type="submit" class="primary">Continuar</button>
      </div>
    </form>`);
  const form = document.querySelector('#create-form');
  if (!form) return;
  const dismiss = () => {
    state.tutorialDismissed = true;
  };
  form.querySelector('#close-popup').addEventListener('click', dismiss);
  form.querySelector('#not-now').addEventListener('click', () => {
    dismiss();
    closePopup();
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const typed = form.elements.namedItem('name').value.trim();
    if (Array.from(typed).length < 2) {
      form.querySelector('.form-error').textContent = NAME_TOO_SHORT;
      return;
    }
    openTrackPicker(null, typed, firstTime);
  });
}

// The picker shows what the page holds and hands its actions back to the page's own.
function openTrackPicker(playlist = null, name = '', firstTime = false, kind = 'tambolin') {
  showTrackPicker({ home: state.home || {}, playlist, name, firstTime, kind, importLimit: IMPORT_LIMIT }, {
    openPopup,
    closeButton,
    playPreview,
    demoPlaying,
    demoFailed: DEMO_FAILED,
    showMessage,
    reopen: (library) => openTrackPicker(playlist, name, firstTime, library),
    back: () => openCreatePlaylist(firstTime, name),
    dismissWizard: () => {
      state.tutorialDismissed = true;
    },
    importFromPc: () => importFromPc(playlist),
    deleteImport: (track) => confirmDeleteImport(track, playlist),
    mayAdd: () => !!playlist && !!playlist.id && isCustom(playlist),
    add: (tracks) => {
      if (!playlist || !playlist.id) return;
      hidePopup();
      stopPreview();
      addTracksToPlaylist(playlist.id, tracks);
    },
    create: async (ids) => {
      const answer = await invoke('create_playlist', { name, itemIds: ids });
      state.tutorialDismissed = true;
      hidePopup();
      stopPreview();
      afterEdit(answer, answer && answer.playlist_id);
    },
  });
}

async function addTracksToPlaylist(playlistId, tracks) {
  const ids = tracks.filter((track) => track.can_add_to_playlist === true).map((track) => track.id);
  if (ids.length === 0) return;
  try {
    const answer = await invoke('update_playlist', { playlistId, action: 'add', itemIds: ids });
    afterEdit(answer, playlistId);
  } catch (error) {
    showMessage('No pudimos guardar las pistas', errorText(error));
  }
}

// A dialog with a confirm button whose command's failure shows in the dialog's error line and
// leaves the button enabled for another try.
function bindConfirm(selector, run) {
  const button = document.querySelector(`#popup ${selector}`);
  const error = document.querySelector('#popup .form-error');
  if (!button) return;
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await run();
    } catch (failure) {
      button.disabled = false;
      if (error) error.textContent = errorText(failure);
    }
  });
}

function managePlaylist(action) {
  const playlist = selectedPlaylist();
  if (!isCustom(playlist)) return;
  const rename = action === 'rename';
  openPopup(`
    <div class="account-menu">
      <strong>${rename ? 'Cambiar nombre' : 'Eliminar playlist'}</strong>
      ${rename
        ? `<input id="playlist-new-name" class="text-input" maxlength="100" value="${text(playlist.name)}" aria-label="Nombre de playlist">`
        : `<p>Se eliminará ${text(playlist.name)}. Tus pistas seguirán en tu biblioteca y el audio actual continuará.</p>`}
      <p class="form-error" role="alert"></p>
      <div class="modal-actions">
        <button type="button" class="secondary" data-close-popup>Cancelar</button>
        <button type="button" id="confirm-manage" class="${rename ? 'primary' : 'danger'}">${rename ? 'Guardar' : 'Eliminar'}</button>
      </div>
    </div>`);
  bindConfirm('#confirm-manage', async () => {
    const input = document.querySelector('#playlist-new-name');
    const name = input && input.value !== '' ? input.value : null;
    const answer = await invoke('manage_playlist', { playlistId: playlist.id, action, name });
    afterEdit(answer);
  });
}

function removeTrack(trackId) {
  const playlist = selectedPlaylist();
  if (!isCustom(playlist)) return;
  const track = tracksOf(playlist).find((t) => t.id === trackId);
  if (!track) return;
  openPopup(`
    <div class="account-menu">
      <strong>Quitar de la playlist</strong>
      <p>${text(track.title)} saldrá de ${text(playlist.name)}. Seguirá en tu biblioteca.</p>
      <p class="form-error" role="alert"></p>
      <div class="modal-actions">
        <button type="button" class="secondary" data-close-popup>Cancelar</button>
        <button type="button" id="confirm-remove" class="danger">${icon('trash', 18)} Quitar pista</button>
      </div>
    </div>`);
  bindConfirm('#confirm-remove', async () => {
    const answer = await invoke('update_playlist', { playlistId: playlist.id, action: 'remove', itemIds: [trackId] });
    afterEdit(answer, playlist.id);
  });
}

// The new order after moving `sourceId` into the place of `targetId`; null when nothing moves.
function movedOrder(ids, sourceId, targetId) {
  const from = ids.indexOf(sourceId);
  const to = ids.indexOf(targetId);
  if (from < 0 || to < 0 || from === to) return null;
  const order = ids.slice();
  order.splice(from, 1);
  order.splice(to, 0, sourceId);
  return order;
}

// The playlist as last drawn is the base of every move; a stale base is refused by the backend.
// Kept apart from the handles, so that a card kept from one drawing to the next moves against
// the list as drawn now.
let orderBase = { playlist: null, ids: [] };

function setOrderBase() {
  const playlist = selectedPlaylist();
  orderBase = { playlist, ids: tracksOf(playlist).map((track) => track.id) };
}

async function moveTrack(sourceId, targetId) {
  const { playlist, ids } = orderBase;
  const itemIds = movedOrder(ids, sourceId, targetId);
  if (!itemIds) return;
  try {
    const answer = await invoke('update_playlist', { playlistId: playlist.id, action: 'reorder', itemIds });
    afterEdit(answer);
  } catch (error) {
    showMessage('No pudimos ordenar', errorText(error));
  }
}

// Reordering is bound on every card's handle and acts only while the drawn playlist is custom.
function bindTrackOrder(cards) {
  const list = app.querySelector('.workspace .tracks');
  cards.forEach((card) => {
    const handle = card.querySelector('.drag-handle');
    if (!handle) return;
    const sourceId = handle.getAttribute('data-drag');
    handle.addEventListener('keydown', (event) => {
      if (!isCustom(orderBase.playlist)) return;
      if (handle.disabled || !event.altKey || (event.key !== 'ArrowUp' && event.key !== 'ArrowDown')) return;
      event.preventDefault();
      const { ids } = orderBase;
      const neighbour = ids[ids.indexOf(sourceId) + (event.key === 'ArrowUp' ? -1 : 1)];
      if (neighbour !== undefined) moveTrack(sourceId, neighbour);
    });
    handle.addEventListener('pointerdown', (event) => {
      if (!isCustom(orderBase.playlist)) return;
      if (handle.disabled || event.button !== 0) return;
      event.preventDefault();
      dragTrack(list, handle, event, sourceId, moveTrack);
    });
  });
}

function dragTrack(list, handle, press, sourceId, move) {
  let active = false;
  let targetId = null;
  const clearMarks = () => list.querySelectorAll('.drop-target').forEach((card) => card.classList.remove('drop-target'));
  const onMove = (event) => {
    if (!active && Math.abs(event.clientY - press.clientY) < DRAG_THRESHOLD_PX) return;
    active = true;
    clearMarks();
    const edges = list.getBoundingClientRect();
    if (event.clientY < edges.top + DRAG_EDGE_PX) list.scrollTop -= DRAG_SCROLL_PX;
    if (event.clientY > edges.bottom - DRAG_EDGE_PX) list.scrollTop += DRAG_SCROLL_PX;
    const under = document.elementFromPoint(event.clientX, event.clientY);
    const card = under ? under.closest('article.track') : null;
    targetId = card && list.contains(card) ? card.getAttribute('data-track-id') : null;
    if (card && targetId !== null && targetId !== sourceId) card.classList.add('drop-target');
  };
  const end = (commit) => () => {
    clearMarks();
    handle.removeEventListener('pointermove', onMove);
    handle.removeEventListener('pointerup', onUp);
    handle.removeEventListener('pointercancel', onCancel);
    try {
      handle.releasePointerCapture(press.pointerId);
    } catch {
      // The capture is already gone when the handle left the document.
    }
    if (commit && active && targetId !== null && targetId !== sourceId) move(sourceId, targetId);
  };
  const onUp = end(true);
  const onCancel = end(false);
  handle.addEventListener('pointermove', onMove);
  handle.addEventListener('pointerup', onUp);
  handle.addEventListener('pointercancel', onCancel);
  try {
    handle.setPointerCapture(press.pointerId);
  } catch {
    // Without capture the moves still reach the handle while the pointer is over it.
  }
}

// ---------------------------------------------------------------------------------------------
// Background sync

async function backgroundSync(retry = false) {
  if (!state.email || !state.home || syncing) return;
  syncing = true;
  const account = state.email;
  const revision = workspaceRevision;
  try {
    let view = await invoke('sync_workspace', { retry });
    if (state.email !== account) return;
    if (workspaceRevision !== revision) {
      view = await invoke('load_home', {});
      if (state.email !== account) return;
    }
    const dialogOpen = popupShown();
    const typing = document.activeElement && document.activeElement.id === 'search';
    const changed = !partsDrawn(view);
    state.home = view;
    if (!dialogOpen && !typing && changed) {
      state.playlistId = chooseSelection(view, state.playlistId);
      renderWorkspace();
      updateOfflineStatus();
    }
    if (view && view.offline_mode !== true) {
      try {
        await invoke('sync_local_plays', {});
      } catch {
        // Local plays are uploaded again at the next sync.
      }
      const balance = await invoke('load_balance', {});
      if (balance && state.email === account) showBalance(balance);
    }
  } catch {
    // A failed sync is tried again at the next tick or event.
  } finally {
    syncing = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Notices

function noticeKey() {
  return NOTICE_KEY_PREFIX + state.email;
}

function loadNoticeCache() {
  if (noticeAccount === state.email) return;
  noticeAccount = state.email;
  let items = [];
  try {
    const parsed = JSON.parse(localStorage.getItem(noticeKey()));
    if (Array.isArray(parsed)) items = parsed;
  } catch {
    // An unreadable cache counts as empty.
  }
  noticeItems = items;
  updateNoticeBadge();
}

function saveNotices() {
  try {
    localStorage.setItem(noticeKey(), JSON.stringify(noticeItems.slice(0, NOTICE_LIMIT)));
  } catch {
    // A cache that cannot be written is tried again at the next save.
  }
  updateNoticeBadge();
}

function updateNoticeBadge() {
  const badge = document.querySelector('.notice-count');
  if (!badge) return;
  const unread = noticeItems.filter((notice) => !(notice && notice.read === true)).length;
  // Polled every minute and after every sync: an unchanged count is not written again.
  setFlag(badge, 'hidden', unread === 0);
  setText(badge, unread > 99 ? '99+' : String(unread));
}

async function pollNotices() {
  if (!state.home || !state.email || noticesBusy || !invoke) return;
  noticesBusy = true;
  const account = state.email;
  try {
    const answer = await invoke('load_notices', {});
    if (state.email !== account || !answer || answer.ok !== true) return;
    const known = new Set(noticeItems.map((notice) => notice && notice.id));
    const incoming = Array.isArray(answer.notices) ? answer.notices : [];
    const fresh = incoming.filter((notice) => notice && !known.has(notice.id));
    const merged = fresh.map((notice) => ({ ...notice, read: false })).concat(noticeItems);
    merged.sort((a, b) => String(b.created_at ?? '').localeCompare(String(a.created_at ?? '')));
    noticeItems = merged.slice(0, NOTICE_LIMIT);
    saveNotices();
    if (fresh.some((notice) => notice.data && notice.data.type === 'balance')) {
      let balance = null;
      try {
        balance = await invoke('load_balance', {});
      } catch {
        balance = null;
      }
      if (balance && state.email === account) showBalance(balance);
    }
    if (fresh.length > 0) showNoticeToast(fresh[0], fresh.length);
  } catch {
    // A failed poll is tried again at the next tick or event.
  } finally {
    noticesBusy = false;
  }
}

function showNoticeToast(notice, count) {
  showToast(count > 1 ? `${count} avisos nuevos` : notice.title, notice.body, showNotices);
}

function noticeTime(value) {
  const date = new Date(String(value ?? ''));
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString('es-PE');
}

function showNotices() {
  const items = noticeItems.map((notice) => {
    const data = notice.data && typeof notice.data === 'object' ? notice.data : {};
    const demo = data.type === 'new_track'
      ? `<button type="button" class="secondary" data-notice-track="${text(data.item_id)}">Escuchar demo</button>`
      : '';
    return `
    <article class="notice-item">
      <strong>${text(notice.title)}</strong>
      <p>${text(notice.body)}</p>
      <small>${text(noticeTime(notice.created_at))}</small>
      ${demo}
    </article>`;
  }).join('');
  openPopup(`
    <div class="account-menu notice-history">
      <h2>Notificaciones</h2>
      ${items || '<p>no hay notificaciones</p>'}
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
  document.querySelectorAll('#popup [data-notice-track]').forEach(bindNoticeDemo);
  noticeItems = noticeItems.map((notice) => ({ ...notice, read: true }));
  saveNotices();
}

function libraryTrack(home, id) {
  return listOf(home && home.library_tracks).find((track) => track.id === id) || null;
}

// "Escuchar demo": the track from the held view, else from a freshly loaded one; once found the
// button becomes a demo button of the preview player, which pauses and resumes it.
function bindNoticeDemo(button) {
  const id = button.getAttribute('data-notice-track');
  let found = null;
  button.addEventListener('click', async () => {
    if (found) {
      await playPreview(found).catch(() => {});
      return;
    }
    button.disabled = true;
    try {
      let track = libraryTrack(state.home, id);
      if (!track) track = libraryTrack(await invoke('load_home', {}), id);
      if (track) {
        found = track;
        button.setAttribute('data-demo', track.id);
        await playPreview(track);
      } else {
        button.textContent = 'Esta pista ya no está disponible';
      }
    } catch {
      // The next click tries the whole way again; the failure text stays until then.
      found = null;
      button.removeAttribute('data-demo');
      button.textContent = 'No pudimos cargar la demo. Reintentar';
    }
    button.disabled = false;
  });
}

// ---------------------------------------------------------------------------------------------
// Playback in the workspace: track controls, pads, mixer and the in-place indicators

const LOCAL_TRACK_PREFIX = 'LOCAL-W-';
const IDLE_PLAYBACK = Object.freeze({ active: false, paused: true, loading: false, duration: 0, position: 0,
  remaining: 0, progress: '0%' });

function isLocalTrackId(id) {
  return typeof id === 'string' && id.startsWith(LOCAL_TRACK_PREFIX);
}

function progressText(position, duration) {
  return duration > 0 ? `${Math.min(100, (position / duration) * 100)}%` : '0%';
}

// The playback parts of one card: active while its track is the deck's; the duration is the
// element's when known, else the track's own.
function trackPlayback(track) {
  if (!deck.trackId || track.id !== deck.trackId) return IDLE_PLAYBACK;
  const audio = deck.track;
  const duration = Number.isFinite(audio.duration) && audio.duration > 0
    ? audio.duration : finiteNumber(track.duration_seconds);
  const position = finiteNumber(audio.currentTime);
  return {
    active: true,
    paused: audio.paused,
    loading: deck.loadingTrackId === track.id,
    duration,
    position,
    remaining: Math.max(0, Math.ceil(duration - position)),
    progress: progressText(position, duration),
  };
}

function padProgress(player) {
  if (!deck.padActive(player)) return '0%';
  const duration = player.audio.duration;
  return Number.isFinite(duration) && duration > 0 ? progressText(finiteNumber(player.audio.currentTime), duration) : '0%';
}

// The indicators are brought up to date on every media event, several times a second: a value
// that did not change is not written again, since each write is a document change whose style
// and layout work the web process pays for.
function setText(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

function setAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setFlag(element, name, on) {
  if (element[name] !== on) element[name] = on;
}

// The progress band is a custom property set through the style property: the page's policy
// refuses style attributes in markup.
function setProgress(element, value) {
  if (element.style.getPropertyValue('--progress') !== value) element.style.setProperty('--progress', value);
}

// Every track of a library by id (the first of each id, in playlist order), made once per view.
const trackIndexes = new WeakMap();

function indexTracks(home) {
  const index = new Map();
  for (const playlist of playlistsOf(home)) {
    for (const track of tracksOf(playlist)) {
      if (track && !index.has(track.id)) index.set(track.id, track);
    }
  }
  trackIndexes.set(home, index);
  return index;
}

// The track of a drawn card, looked up among the tracks of every playlist.
function findTrack(id) {
  const home = state.home;
  if (!home || typeof home !== 'object') return null;
  let index = trackIndexes.get(home);
  // An id the index lacks is looked for again, in case the view gained it since.
  if (!index || !index.has(id)) index = indexTracks(home);
  return index.get(id) || null;
}

function bindTimeline(input) {
  input.addEventListener('input', () => {
    const seconds = Number(input.value);
    if (Number.isFinite(seconds)) deck.track.currentTime = seconds;
  });
}

function audioError(error) {
  openPopup(`
    <div class="account-menu error">
      <strong>No pudimos reproducir el audio</strong>
      <p>${text(errorText(error))}</p>
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
}

function bindPerformance(playlist) {
  const panel = app.querySelector('.performance-panel');
  panel.querySelectorAll('.pad').forEach((pad) => {
    const slot = Number(pad.getAttribute('data-slot'));
    const key = padKey(playlist.id, slot);
    pad.querySelector('.pad-play').addEventListener('click', () => {
      const soundId = playlist.padIds[slot - 1];
      if (typeof soundId !== 'string' || soundId === '') return;
      deck.togglePad(soundId, key).catch(audioError);
    });
    pad.querySelector('.pad-stop').addEventListener('click', () => deck.stopPad(key));
    pad.querySelector('.pad-settings').addEventListener('click', () => {
      if ((state.home || {}).offline_mode === true) {
        showMessage('Conéctate para cambiar pads', 'La configuración se sincroniza con tu cuenta cuando tengas internet.');
      } else {
        openPadPicker(playlist, slot);
      }
    });
  });
  panel.querySelector('#stop-all').addEventListener('click', () => {
    deck.stopAll();
    stopPreview();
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

function openPadPicker(playlist, slot) {
  const catalog = listOf(state.home && state.home.pad_catalog);
  const options = catalog.map((sound) => `
      <button type="button" class="pad-option" data-sound="${text(sound.id)}" aria-pressed="false">
        <span>${text(sound.title)}</span><small>${text(sound.type)}</small></button>`).join('');
  openPopup(`
    <div class="account-menu pad-picker">
      <div class="picker-heading"><strong>Asignar PAD ${slot}</strong>${closeButton(20)}</div>
      <p>Elige un audio y confirma la asignación. La pista seguirá sonando.</p>
      <input id="pad-search" type="search" placeholder="Buscar intro, intermedio o FX" aria-label="Buscar audio para pad">
      <div id="pad-options">${options}</div>
      <div class="modal-actions">
        <button type="button" class="secondary" data-close-popup>Cancelar</button>
        <button type="button" id="confirm-pad" class="primary" disabled>Asignar pad</button>
      </div>
      <p class="form-error" role="alert"></p>
    </div>`);
  const panel = document.querySelector('#popup .pad-picker');
  if (!panel) return;
  const buttons = Array.from(panel.querySelectorAll('#pad-options [data-sound]'));
  const confirm = panel.querySelector('#confirm-pad');
  const error = panel.querySelector('.form-error');
  let selection = null;
  const search = panel.querySelector('#pad-search');
  search.addEventListener('input', () => {
    const needle = lower(search.value);
    buttons.forEach((button, index) => {
      const sound = catalog[index];
      button.hidden = !lower(`${String(sound.title ?? '')}${String(sound.type ?? '')}`).includes(needle);
    });
  });
  buttons.forEach((button, index) => {
    button.addEventListener('click', () => {
      selection = catalog[index].id;
      buttons.forEach((other) => other.setAttribute('aria-pressed', other === button ? 'true' : 'false'));
      confirm.disabled = false;
    });
  });
  confirm.addEventListener('click', async () => {
    if (selection === null) return;
    confirm.disabled = true;
    try {
      await invoke('assign_pad', { playlistId: playlist.id, slot, itemId: selection });
      hidePopup();
      await refresh(playlist.id);
    } catch (failure) {
      confirm.disabled = false;
      error.textContent = errorText(failure);
    }
  });
}

function playButtonState(play) {
  if (play.loading) return 'loading';
  return play.active && !play.paused ? 'pause' : 'play';
}

function updateCard(card) {
  const track = findTrack(card.getAttribute('data-track-id'));
  if (!track) return;
  const play = trackPlayback(track);
  const title = String(track.title ?? '');
  card.classList.toggle('active', play.active);
  card.classList.toggle('playing', play.active && !play.paused);
  setProgress(card, play.progress);
  const time = card.querySelector('.cover > span:last-child');
  if (time) setText(time, trackTime(play.active ? play.remaining : track.duration_seconds));

  const button = card.querySelector('[data-play]');
  const shown = playButtonState(play);
  if (button && button.getAttribute('data-shown') !== shown) {
    button.setAttribute('data-shown', shown);
    if (shown === 'loading') {
      button.innerHTML = `<span class="play-loader">${icon('loader', 20)}</span>`;
      button.setAttribute('aria-label', `Preparando audio de ${title}`);
    } else {
      button.innerHTML = icon(shown, 21);
      button.setAttribute('aria-label', `${shown === 'pause' ? 'Pausar' : 'Reproducir'} ${title}`);
    }
  }
  if (button) setAttribute(button, 'aria-busy', shown === 'loading' ? 'true' : 'false');

  const info = card.querySelector('.track-info');
  let timeline = card.querySelector('.timeline');
  let clock = card.querySelector('.playback-time');
  if (!play.active) {
    if (timeline) timeline.remove();
    if (clock) clock.remove();
    return;
  }
  if (!timeline && info) {
    timeline = document.createElement('input');
    timeline.type = 'range';
    timeline.className = 'timeline';
    timeline.min = '0';
    timeline.setAttribute('aria-label', `Posición de ${title}`);
    bindTimeline(timeline);
    clock = document.createElement('small');
    clock.className = 'playback-time';
    info.append(timeline, clock);
  }
  if (timeline) {
    // A card drawn while its track loaded has its timeline disabled until the track plays.
    if (timeline.disabled && !play.loading) timeline.disabled = false;
    setAttribute(timeline, 'max', String(Math.max(1, play.duration)));
    const value = String(play.position);
    if (timeline.value !== value) timeline.value = value;
  }
  if (clock) setText(clock, `${trackTime(play.position)} / ${trackTime(play.duration)}`);
}

// The track whose cards the last update showed as the deck's. Cards are drawn with the deck's
// state, so besides the cards of the deck's track only these can show anything but an idle
// track: the update visits those two tracks' cards, not every card of the list.
let shownTrackId = '';

function cardsOf(trackId) {
  return trackId ? app.querySelectorAll(`.workspace .tracks article.track[data-track-id="${CSS.escape(trackId)}"]`) : [];
}

// The deck's change callback: brings every playback indicator up to date in place.
function updateAudioUi() {
  if (!state.home || !app.querySelector('.workspace')) return;
  const stop = app.querySelector('#stop-all');
  if (stop) setFlag(stop, 'disabled', !deck.hasActivity());
  const current = deck.trackId;
  if (shownTrackId !== current) cardsOf(shownTrackId).forEach(updateCard);
  cardsOf(current).forEach(updateCard);
  shownTrackId = current;
  const playlist = shownPlaylist();
  app.querySelectorAll('.workspace .pad').forEach((pad) => {
    const player = deck.padState(padKey(playlist.id, Number(pad.getAttribute('data-slot'))));
    const active = deck.padActive(player);
    const button = pad.querySelector('.pad-stop');
    if (button) setFlag(button, 'hidden', !active);
    pad.classList.toggle('active', active);
    setProgress(pad, padProgress(player));
  });
}

// ---------------------------------------------------------------------------------------------
// Import from the PC and offline download

const LIBRARY_FULL = 'Puedes importar hasta 50 pistas por usuario. Elimina una pista importada para liberar espacio.';
const BYTES_PER_MB = 1048576;

// Where an import or its removal starts without a playlist (the creation wizard's picker).
function libraryPlaceholder() {
  return { id: '', name: 'Biblioteca', tracks: [] };
}

function countOf(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

function reopenImportedPicker(playlist) {
  openTrackPicker(findPlaylist(state.home, playlist.id) || playlist, '', false, 'local');
}

async function importFromPc(playlist) {
  const target = playlist || libraryPlaceholder();
  const home = state.home || {};
  if ((Array.isArray(home.imported_tracks) ? home.imported_tracks.length : 0) >= IMPORT_LIMIT) {
    showMessage('Biblioteca completa', LIBRARY_FULL);
    return;
  }
  if (state.importing) return;
  state.importing = true;
  const account = state.email;
  openPopup(`
    <div class="account-menu">
      <strong>Importar pistas desde la PC</strong>
      <p>Selecciona tus MP3 en la ventana de Windows. Se copiarán a tu biblioteca sin interrumpir la reproducción.</p>
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
  try {
    const answer = await invoke('import_local_tracks', {});
    // The answer of an account that signed out meanwhile has no screen to go to.
    if (state.email !== account || !state.home) return;
    if (answer && answer.cancelled === true) {
      openTrackPicker(target, '', false, 'local');
      return;
    }
    afterEdit(answer);
    reopenImportedPicker(target);
    const errors = Array.isArray(answer && answer.errors) ? answer.errors.map((e) => String(e)) : [];
    const line = document.querySelector('#popup .preview-error');
    if (line) {
      line.textContent = `${String(answer && answer.imported_count)} pistas importadas.${errors.length > 0 ? ` ${errors.join(' · ')}` : ''}`;
    }
  } catch (error) {
    showMessage('No pudimos importar', errorText(error));
  } finally {
    state.importing = false;
  }
}

function confirmDeleteImport(track, playlist) {
  const target = playlist || libraryPlaceholder();
  openPopup(`
    <div class="account-menu">
      <strong>Eliminar pista importada</strong>
      <p>${text(track.title)} se eliminará de tu biblioteca y de todas las playlists donde esté agregada. El archivo original de tu PC no se eliminará.</p>
      <div class="modal-actions">
        <button type="button" id="cancel-delete-import" class="secondary">Cancelar</button>
        <button type="button" id="confirm-delete-import" class="danger">Eliminar pista</button>
      </div>
      <p class="form-error" role="alert"></p>
    </div>`);
  const cancel = document.querySelector('#popup #cancel-delete-import');
  if (cancel) cancel.addEventListener('click', () => openTrackPicker(target, '', false, 'local'));
  bindConfirm('#confirm-delete-import', async () => {
    const answer = await invoke('delete_local_track', { itemId: track.id });
    afterEdit(answer);
    reopenImportedPicker(target);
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

function markDownloadButton(ready) {
  const button = document.querySelector('#download-playlist');
  if (!button) return;
  const look = ready ? DOWNLOAD_LOOK.ready : DOWNLOAD_LOOK.notReady;
  button.title = look.title;
  button.classList.toggle('ready', ready);
  button.innerHTML = icon(look.icon, 26);
  button.setAttribute('aria-label', look.label);
}

async function updateOfflineStatus() {
  const id = state.playlistId;
  if (id === null || id === undefined || id === '') {
    state.offlineReady = false;
    return;
  }
  const account = state.email;
  let ready = false;
  try {
    ready = (await invoke('offline_status', { playlistId: id })) === true;
  } catch {
    ready = false;
  }
  if (state.playlistId !== id || state.email !== account) return;
  state.offlineReady = ready;
  markDownloadButton(ready);
}

function openDownloadMenu() {
  const playlist = selectedPlaylist();
  if (!playlist) return;
  const home = state.home || {};
  const mayStart = home.offline_mode !== true && !state.downloading;
  const ready = state.offlineReady;
  openPopup(`
    <div class="account-menu">
      <strong>Biblioteca offline</strong>
      <p>${ready ? 'Esta playlist está disponible sin conexión.' : 'Guarda las pistas y pads de esta playlist cifrados en esta PC.'}</p>
      <div class="modal-actions">
        <button type="button" class="secondary" data-close-popup>Cerrar</button>
        ${ready ? '<button type="button" id="remove-download" class="danger">Borrar descarga</button>' : ''}
        <button type="button" id="start-download" class="primary"${mayStart ? '' : ' disabled'}>${icon('download', 18)} ${ready ? 'Actualizar descarga' : 'Descargar playlist'}</button>
      </div>
      <p class="form-error" role="alert"></p>
    </div>`);
  document.querySelector('#popup #start-download').addEventListener('click', () => startDownload(playlist));
  const remove = document.querySelector('#popup #remove-download');
  if (remove) remove.addEventListener('click', () => confirmRemoveDownload(playlist));
}

async function startDownload(playlist) {
  if (state.downloading) return;
  hidePopup();
  const account = state.email;
  state.downloading = true;
  state.downloadCompleted = 0;
  state.downloadBytes = new Map();
  state.downloadProgress = 'Preparando descarga…';
  renderWorkspace();
  let title;
  let detail;
  try {
    const answer = await invoke('download_playlist', { playlistId: playlist.id });
    state.offlineReady = true;
    title = 'Playlist lista sin conexión';
    detail = `${String(answer && answer.count)} audios protegidos en esta PC.`;
  } catch (error) {
    title = 'No pudimos completar la descarga';
    detail = errorText(error);
  }
  state.downloading = false;
  state.downloadProgress = '';
  // A sign-out while the download ran left no workspace to draw the result in.
  if (state.email !== account || !state.home) return;
  renderWorkspace();
  updateOfflineStatus();
  showMessage(title, detail);
}

function confirmRemoveDownload(playlist) {
  openPopup(`
    <div class="account-menu">
      <strong>Borrar descarga</strong>
      <p>Los audios de ${text(playlist.name)} se quitarán de esta PC. La playlist seguirá en tu cuenta.</p>
      <div class="modal-actions">
        <button type="button" class="secondary" data-close-popup>Cancelar</button>
        <button type="button" id="confirm-remove-download" class="danger">Borrar descarga</button>
      </div>
      <p class="form-error" role="alert"></p>
    </div>`);
  bindConfirm('#confirm-remove-download', async () => {
    await invoke('remove_offline_playlist', { playlistId: playlist.id });
    state.offlineReady = false;
    hidePopup();
    renderWorkspace();
  });
}

// Events of the two download workers may arrive out of order: maxima keep the line from going
// backwards, and per-item maxima count each item's bytes once.
function onOfflineProgress(message) {
  if (!state.downloading) return;
  const payload = message && typeof message === 'object' && message.payload && typeof message.payload === 'object'
    ? message.payload : {};
  state.downloadCompleted = Math.max(state.downloadCompleted, countOf(payload.completed));
  const bytes = countOf(payload.bytes);
  if (typeof payload.item_id === 'string' && payload.item_id !== '' && bytes > 0) {
    state.downloadBytes.set(payload.item_id, Math.max(state.downloadBytes.get(payload.item_id) || 0, bytes));
  }
  let received = 0;
  state.downloadBytes.forEach((value) => {
    received += value;
  });
  let line = `Descargando playlist · ${state.downloadCompleted}/${countOf(payload.total)} audios`;
  if (received > 0) line += ` · ${(received / BYTES_PER_MB).toFixed(1)} MB recibidos`;
  state.downloadProgress = line;
  const shown = document.querySelector('#download-progress');
  if (shown) shown.textContent = line;
}

// ---------------------------------------------------------------------------------------------
// Start-up

async function start() {
  if (!invoke) {
    renderLogin();
    return;
  }
  renderStarting(true);
  let summary;
  try {
    summary = await invoke('restore_session', {});
  } catch (error) {
    state.error = errorText(error);
    renderLogin();
    return;
  }
  if (summary === null || summary === undefined) {
    renderLogin();
    return;
  }
  state.email = typeof summary.email === 'string' ? summary.email : '';
  try {
    await refresh();
  } catch (error) {
    state.error = errorText(error);
    renderSignedIn();
  }
}

document.addEventListener('keydown', onDocumentKeydown);
// Without the subscription a download still runs; its line keeps its first text.
if (bridge && typeof bridge.listen === 'function') {
  try {
    Promise.resolve(bridge.listen('offline-progress', onOfflineProgress)).catch(() => {});
  } catch {
    // As above.
  }
}
setInterval(() => backgroundSync(), SYNC_EVERY_MS);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') backgroundSync();
});
window.addEventListener('online', () => backgroundSync());
setInterval(pollNotices, NOTICES_EVERY_MS);
window.addEventListener('online', pollNotices);
start();
