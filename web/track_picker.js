// The track picker: the dialog that adds catalogue or imported tracks to a playlist, and step 2
// of the creation wizard. It holds the whole list of tracks it offers and the ids ticked; only
// the rows in view are elements (virtual_list.js), so opening it, ticking, searching and
// scrolling cost the same on a library of 1,000 tracks as on one of 20,000. The list scrolls
// between the search box and the footer, which stay in view with the count and the add button.
import { icon } from './icons.js';
import { VirtualList } from './virtual_list.js';
import { lower, text, trackTime } from './text.js';

// A row's height with the gap below it (styles.css, `.picker-track`).
export const PICKER_ROW_PX = 70;
// Rows drawn beyond each edge of the view, so a scroll shows drawn rows at once.
const MARGIN_ROWS = 8;

const NOTHING_LEFT = 'No quedan pistas por agregar a esta playlist.';
const OTHER_PC_TITLE = 'Archivo Local Windows';
const OTHER_PC_TEXT = 'El audio solo está en la PC donde lo importaste. Importa aquí el mismo MP3 para reproducirlo.';

function listOf(value) {
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
}

function isImported(track) {
  return track.source === 'windows_local';
}

function httpsAudio(track) {
  return typeof track.audio_url === 'string' && track.audio_url.startsWith('https://');
}

// What a row offers for its track: nothing to tick when it is already in the playlist, a box
// when it may be added, "Otra PC" for an imported track whose file is elsewhere.
function controlOf(track, inPlaylist) {
  if (inPlaylist) return 'in-playlist';
  if (track.can_add_to_playlist === true) return 'box';
  return isImported(track) ? 'other-pc' : 'none';
}

const CONTROL_TEXT = { 'in-playlist': 'En esta playlist', box: '', 'other-pc': 'Otra PC', none: '' };

// The details under a row's title, as plain text.
function metaOf(track) {
  const imported = isImported(track);
  const meta = [String(track.artist ?? ''), imported ? 'Local' : String(track.genre ?? ''),
    trackTime(track.duration_seconds)];
  if (imported) meta.push(String(track.original_filename ?? ''));
  return meta.join(' · ');
}

// A row's whole text in lower case, as its elements show it (the search matches against it),
// kept per track object: the view hands unchanged tracks over as the same objects.
const rowTexts = new WeakMap();

function searchText(track, control) {
  let texts = rowTexts.get(track);
  if (!texts) {
    texts = {};
    rowTexts.set(track, texts);
  }
  if (texts[control] === undefined) {
    texts[control] = lower(`${String(track.title ?? '')}${metaOf(track)}${CONTROL_TEXT[control]}`);
  }
  return texts[control];
}

function rowMarkup(track, control, ticked, demoPlaying) {
  const title = text(track.title);
  const id = text(track.id);
  const imported = isImported(track);
  const demoReady = imported ? track.local_available !== false : httpsAudio(track);
  let choice = '';
  if (control === 'in-playlist') {
    choice = '<small class="in-playlist">En esta playlist</small>';
  } else if (control === 'box') {
    choice = `<label class="picker-select" aria-label="Seleccionar ${title}"><input type="checkbox" value="${id}"${ticked ? ' checked' : ''}></label>`;
  } else if (control === 'other-pc') {
    choice = '<button type="button" class="tag-button other-pc">Otra PC</button>';
  }
  const demo = demoPlaying
    ? `<button type="button" class="demo-play playing" data-demo="${id}" aria-label="Pausar demo"${demoReady ? '' : ' disabled'}>${icon('pause', 21)}</button>`
    : `<button type="button" class="demo-play" data-demo="${id}" aria-label="Reproducir demo de ${title}"${demoReady ? '' : ' disabled'}>${icon('play', 21)}</button>`;
  return demo
    + `<div class="picker-meta"><strong>${title}</strong><small>${text(metaOf(track))}</small></div>`
    + choice
    + (imported ? `<button type="button" class="delete" data-delete-import="${id}" aria-label="Eliminar ${title} de la biblioteca">${icon('trash', 20)}</button>` : '');
}

// Shows the picker through the page's dialog frame.
// `view`: { home, playlist (null while creating), name, firstTime, kind ('tambolin' or 'local'),
// importLimit }. `page`: what the picker asks of the rest of the page:
// - openPopup(markup), closeButton(size): the dialog frame;
// - playPreview(track) (a promise), demoPlaying(id), demoFailed: the demo preview;
// - showMessage(title, detail);
// - reopen(kind): the picker again on the other library; back(): step 1 of the wizard again;
// - dismissWizard(): the wizard's close button was pressed;
// - importFromPc(), deleteImport(track): the imported library's own actions;
// - add(tracks): "Agregar pistas" with the ticked tracks in list order (a promise);
// - create(ids): "Crear playlist"; a promise that fails with the text to show.
// - mayAdd(): whether the playlist takes tracks (it has an id and is custom).
export function showTrackPicker(view, page) {
  const { home, playlist, kind } = view;
  const creating = !playlist;
  const inPlaylist = new Set(listOf(playlist && playlist.tracks).map((track) => track.id));
  const imported = listOf(home && home.imported_tracks);
  const tracks = kind === 'local'
    ? imported
    : listOf(home && home.library_tracks).filter((track) => !inPlaylist.has(track.id));
  // Worked out as rows are drawn or searched: opening costs no pass over a big library.
  const controls = new Array(tracks.length);
  const controlAt = (at) => {
    if (controls[at] === undefined) controls[at] = controlOf(tracks[at], inPlaylist.has(tracks[at].id));
    return controls[at];
  };

  const heading = creating
    ? '<span class="step-label">Paso 2 de 2</span><strong>Agrega tus primeras pistas</strong>'
    : `<strong>${kind === 'local' ? 'Pistas importadas' : 'Pistas Tambolin'} · ${playlist.name ? text(playlist.name) : 'Biblioteca'}</strong>`;
  const switchButton = (library, label) =>
    `<button type="button" class="library-option${library === kind ? ' selected' : ''}" data-library="${library}">${label}</button>`;
  const footer = creating
    ? `<button type="button" id="back-to-name" class="secondary">Volver</button>
       <button type="button" id="add-selected" class="primary">Crear playlist</button>`
    : `<button type="button" class="secondary" data-close-popup>Cancelar</button>
       <button type="button" id="add-selected" class="primary" disabled>Agregar pistas</button>`;
  page.openPopup(`
    <div class="account-menu track-picker">
      <div class="picker-heading">${heading}${page.closeButton(20)}</div>
      ${creating ? '<p>Elige las canciones que quieres tener listas para tocar.</p>' : ''}
      <div class="picker-library-switch">
        ${switchButton('tambolin', 'Pistas Tambolin')}
        ${switchButton('local', `Pistas importadas · ${imported.length}/${view.importLimit}`)}
      </div>
      ${kind === 'local' ? '<button type="button" id="import-in-library" class="primary">Importar pistas desde la PC</button>' : ''}
      <input id="track-picker-search" type="search" placeholder="Buscar en tu biblioteca" aria-label="Buscar en tu biblioteca">
      <p class="preview-error form-error" role="alert"></p>
      <div id="track-picker-options">${tracks.length > 0 ? '' : `<p class="empty">${NOTHING_LEFT}</p>`}</div>
      <div class="picker-footer">
        <span id="selected-count">0 pistas seleccionadas</span>
        <div class="modal-actions">${footer}</div>
      </div>
      <p class="form-error picker-submit-error" role="alert"></p>
    </div>`);
  const panel = document.querySelector('#popup .track-picker');
  if (!panel) return;
  const options = panel.querySelector('#track-picker-options');
  const add = panel.querySelector('#add-selected');
  const search = panel.querySelector('#track-picker-search');
  const previewError = panel.querySelector('.preview-error');
  const count = panel.querySelector('#selected-count');

  // The ids ticked, whatever rows are drawn or shown by the search.
  const ticked = new Set();
  // The positions in `tracks` of the rows the search shows, in list order.
  let shown = tracks.map((_, at) => at);
  const list = tracks.length === 0 ? null : new VirtualList(options, {
    rowHeight: PICKER_ROW_PX,
    margin: MARGIN_ROWS,
    make: () => {
      const row = document.createElement('div');
      row.className = 'picker-track';
      row.setAttribute('role', 'listitem');
      return row;
    },
    draw: (row, index) => {
      const at = shown[index];
      const track = tracks[at];
      const id = String(track.id ?? '');
      row.setAttribute('data-id', id);
      row.setAttribute('aria-posinset', String(index + 1));
      row.setAttribute('aria-setsize', String(shown.length));
      row.innerHTML = rowMarkup(track, controlAt(at), ticked.has(id), page.demoPlaying(id));
    },
  });
  if (list) {
    list.body.setAttribute('aria-label', 'Pistas');
    list.reset(shown.length);
  }

  if (creating) {
    panel.querySelector('#close-popup').addEventListener('click', page.dismissWizard);
    panel.querySelector('#back-to-name').addEventListener('click', page.back);
  }
  panel.querySelectorAll('[data-library]').forEach((button) => {
    const library = button.getAttribute('data-library');
    if (library !== kind) button.addEventListener('click', () => page.reopen(library));
  });
  search.addEventListener('input', () => {
    if (!list) return;
    const needle = lower(search.value);
    shown = [];
    tracks.forEach((track, at) => {
      if (searchText(track, controlAt(at)).includes(needle)) shown.push(at);
    });
    list.reset(shown.length);
  });
  const importButton = panel.querySelector('#import-in-library');
  if (importButton) importButton.addEventListener('click', page.importFromPc);

  // The tracks by id, made at the first press of a row's button: a search of the list for each
  // row took seconds on a big library.
  let byId = null;
  const trackById = (id) => {
    if (!byId) {
      byId = new Map();
      tracks.forEach((track) => {
        if (!byId.has(track.id)) byId.set(track.id, track);
      });
    }
    return byId.get(id);
  };
  // The rows' controls answer through the list, so a row drawn again needs no binding.
  options.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const demo = target.closest('[data-demo]');
    if (demo) {
      page.playPreview(trackById(demo.getAttribute('data-demo'))).catch(() => {
        previewError.textContent = page.demoFailed;
      });
      return;
    }
    const removal = target.closest('[data-delete-import]');
    if (removal) {
      const track = trackById(removal.getAttribute('data-delete-import'));
      if (track) page.deleteImport(track);
      return;
    }
    if (target.closest('.other-pc')) {
      page.showMessage(OTHER_PC_TITLE, OTHER_PC_TEXT);
      return;
    }
    const meta = target.closest('.picker-meta');
    const box = meta && meta.parentElement.querySelector('input[type="checkbox"]');
    if (box) box.click();
  });
  options.addEventListener('change', (event) => {
    const box = event.target;
    if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
    if (box.checked) ticked.add(box.value);
    else ticked.delete(box.value);
    const n = ticked.size;
    count.textContent = `${n} ${n === 1 ? 'pista seleccionada' : 'pistas seleccionadas'}`;
    if (!creating) add.disabled = n === 0 || !page.mayAdd();
  });

  const submitError = panel.querySelector('.picker-submit-error');
  add.addEventListener('click', async () => {
    // In the list's order, whatever order they were ticked in.
    const chosen = tracks.filter((track) => ticked.has(String(track.id ?? '')));
    if (!creating) {
      // Pressed once: the dialog stays until the answer draws the workspace.
      add.disabled = true;
      await page.add(chosen);
      return;
    }
    add.disabled = true;
    try {
      await page.create(chosen.map((track) => track.id));
    } catch (error) {
      add.disabled = false;
      submitError.textContent = String(error);
    }
  });
}
