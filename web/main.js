// The page's main module: draws the start-up splash.
import { icon } from './icons.js';

const app = document.querySelector('#app');

function renderStarting(recovering = false) {
  app.innerHTML = `
    <main class="session-start" role="status" aria-live="polite">
      <img class="splash-logo" src="./assets/logo-tambolin.webp" alt="Tambolin">
      <div class="splash-spinner">${icon('music', 36)}</div>
      <h1>${recovering ? 'Recuperando sesión…' : 'Iniciando…'}</h1>
      <p>Estamos preparando tu Biblioteca Musical.</p>
    </main>`;
}

renderStarting();
