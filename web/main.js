// The page's main module: the bridge to the backend, start-up, the splash, the access and
// fallback screens, the dialog frame, the notice toast, background sync and notices.
import { icon } from './icons.js';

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
  renderedView: '',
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

// The demo preview player; playback of tracks and pads is the audio module's.
const preview = new Audio();
preview.preload = 'none';
let previewId = '';

// ---------------------------------------------------------------------------------------------
// Text helpers

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from the backend, the service or the user passes through here before markup.
function text(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function finiteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function soles(cents) {
  return `S/${(Math.max(0, finiteNumber(cents)) / 100).toFixed(2)}`;
}

function trackTime(seconds) {
  const n = Math.max(0, Math.floor(finiteNumber(seconds)));
  const minutes = String(Math.floor(n / 60)).padStart(2, '0');
  return `${minutes}:${String(n % 60).padStart(2, '0')}`;
}

function errorText(error) {
  return String(error);
}

// ---------------------------------------------------------------------------------------------
// Audio that the page controls so far: the demo preview

function stopPreview() {
  preview.pause();
  preview.removeAttribute('src');
  preview.load();
  previewId = '';
}

function stopAll() {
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
  if (event.key !== 'Tab') return;
  const focusable = Array.from(panel.querySelectorAll(FOCUSABLE))
    .filter((element) => element.getClientRects().length > 0);
  if (focusable.length === 0) {
    event.preventDefault();
    panel.focus();
    return;
  }
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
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
// Workspace (so far its top bar with the account menu, and the dialog host)

async function refresh(preferredId = state.playlistId) {
  const home = await invoke('load_home', {});
  state.home = home;
  const playlists = Array.isArray(home && home.playlists) ? home.playlists : [];
  state.playlistId = playlists.some((p) => p && p.id === preferredId)
    ? preferredId
    : (playlists.length > 0 ? playlists[0].id : null);
  state.busy = false;
  renderWorkspace();
  loadNoticeCache();
  pollNotices();
  backgroundSync();
}

function viewText(home) {
  const view = home || {};
  return JSON.stringify([view.playlists, view.pad_catalog, view.imported_tracks]);
}

function renderWorkspace() {
  const home = state.home || {};
  state.renderedView = viewText(home);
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
      <div id="popup" class="popup" hidden></div>
    </div>`;
  updateNoticeBadge();
  app.querySelector('#notices').addEventListener('click', () => {
    showNotices();
    updateNoticeBadge();
  });
  app.querySelector('#profile').addEventListener('click', () => {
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

function balanceText() {
  return state.balance ? soles(state.balance.balance_cents) : 'S/—';
}

function showBalance(balance) {
  state.balance = balance;
  const amount = document.querySelector('.balance strong');
  if (amount) amount.textContent = balanceText();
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
    const changed = viewText(view) !== state.renderedView;
    state.home = view;
    if (!dialogOpen && !typing && changed) {
      const playlists = Array.isArray(view && view.playlists) ? view.playlists : [];
      if (!playlists.some((p) => p && p.id === state.playlistId)) {
        state.playlistId = playlists.length > 0 ? playlists[0].id : null;
      }
      renderWorkspace();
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
  badge.hidden = unread === 0;
  badge.textContent = unread > 99 ? '99+' : String(unread);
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
  const items = noticeItems.map((notice) => `
    <article class="notice-item">
      <strong>${text(notice.title)}</strong>
      <p>${text(notice.body)}</p>
      <small>${text(noticeTime(notice.created_at))}</small>
    </article>`).join('');
  openPopup(`
    <div class="account-menu notice-history">
      <h2>Notificaciones</h2>
      ${items || '<p>no hay notificaciones</p>'}
      <div class="modal-actions"><button type="button" class="secondary" data-close-popup>Cerrar</button></div>
    </div>`);
  noticeItems = noticeItems.map((notice) => ({ ...notice, read: true }));
  saveNotices();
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
setInterval(() => backgroundSync(), SYNC_EVERY_MS);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') backgroundSync();
});
window.addEventListener('online', () => backgroundSync());
setInterval(pollNotices, NOTICES_EVERY_MS);
window.addEventListener('online', pollNotices);
start();
