// The page's main module: start-up, the splash, the access and fallback screens, the dialog
// frame, the notice toast, playlist editing, background sync and notices, the demo preview, the
// pads' own dialog, import and offline download. The workspace's drawing (workspace.js), its
// playback indicators (playback_indicators.js) and the track picker (track_picker.js) are
// modules of their own.
import { playUntilBegun, reviveWhenStalled } from './audio.js';
import { icon } from './icons.js';
import { errorText, lower, text } from './text.js';
import { showTrackPicker } from './track_picker.js';
import { bridge, invoke } from './bridge.js';
import { BRAND, IMPORT_LIMIT, LOGO, app, chooseSelection, findPlaylist, hasLyrics, isCustom, isImported, isLocalTrackId, listOf, playlistsOf, selectedPlaylist, shownPlaylist, state, tracksOf } from './page_state.js';
import { setFlag, setText } from './in_place.js';
import { deck } from './playback_indicators.js';
import { balanceText, connectWorkspace, markDownloadButton, partsDrawn, renderWorkspace } from './workspace.js';

const NO_BRIDGE = 'Abre esta pantalla en Tambolin App Windows.';
const PROFILE_INCOMPLETE = 'Completa tu nombre, celular y acepta los términos.';
const RESET_SENT = 'Si el correo tiene una cuenta, recibirás un enlace para recuperar el acceso.';
const SYNC_EVERY_MS = 30000;
const NOTICES_EVERY_MS = 60000;
const TOAST_MS = 8000;
const NOTICE_KEY_PREFIX = 'tambolin-notices:';
const NOTICE_LIMIT = 100;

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

// Plays of imported tracks are recorded for the service.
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
  // Only an element that had a source is loaded again: the first load of an element makes its
  // media player (116 ms in the window, measured), which every first dialog paid.
  if (preview.hasAttribute('src')) {
    preview.removeAttribute('src');
    preview.load();
  }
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
// The workspace: loading the library, the dialogs of its buttons, the balance and sign-out (its
// drawing is workspace.js)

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
    add: async (tracks) => {
      if (!playlist || !playlist.id) return;
      stopPreview();
      // The dialog stays until the answer, whose drawing hides it in the frame that shows the new
      // cards: hidden first, the window drew twice (the dialog gone, then the cards).
      await addTracksToPlaylist(playlist.id, tracks, hidePopup);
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

// `nothing` runs when no track may be added.
async function addTracksToPlaylist(playlistId, tracks, nothing = () => {}) {
  const ids = tracks.filter((track) => track.can_add_to_playlist === true).map((track) => track.id);
  if (ids.length === 0) {
    nothing();
    return;
  }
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
// Playback's dialogs: a failure to play and the pad picker (the indicators are
// playback_indicators.js)

function audioError(error) {
  openPopup(`
    <div class="account-menu error">
      <strong>No pudimos reproducir el audio</strong>
      <p>${text(errorText(error))}</p>
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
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

connectWorkspace({
  audioError,
  bindTrackOrder,
  openCreatePlaylist,
  openDownloadMenu,
  openPadPicker,
  openPlaylistOptions,
  openPopup,
  openTrackPicker,
  popupHost,
  removeTrack,
  setOrderBase,
  showLyrics,
  showMessage,
  showNotices,
  stopPreview,
  updateNoticeBadge,
  updateOfflineStatus,
});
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
