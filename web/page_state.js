// The page's one state record and the library view it holds: the playlists, the selection and
// the lookups every part of the page shares.
import { lower } from './text.js';

// The brand name, shown as the logo's alternative text and in the register subtitle.
export const BRAND = 'Tambolin';
export const LOGO = './assets/logo-tambolin.webp';
export const app = document.querySelector('#app');

export const state = {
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

export const IMPORT_LIMIT = 50;
const EMPTY_PLAYLIST = Object.freeze({ name: '', tracks: [], pads: [] });

export function listOf(value) {
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
}

export function playlistsOf(home) {
  return listOf(home && home.playlists);
}

export function tracksOf(playlist) {
  return listOf(playlist && playlist.tracks);
}

export function findPlaylist(home, id) {
  if (id === null || id === undefined) return null;
  return playlistsOf(home).find((playlist) => playlist.id === id) || null;
}

// The preferred id when the view has that playlist, else the first playlist's id, else null.
export function chooseSelection(home, preferredId) {
  const playlists = playlistsOf(home);
  if (playlists.some((playlist) => playlist.id === preferredId)) return preferredId;
  return playlists.length > 0 ? playlists[0].id : null;
}

export function selectedPlaylist() {
  return findPlaylist(state.home, state.playlistId);
}

function normalizePlaylist(playlist) {
  return { ...playlist, padIds: Array.isArray(playlist.pads) ? playlist.pads : [] };
}

export function shownPlaylist() {
  const playlists = playlistsOf(state.home);
  return normalizePlaylist(selectedPlaylist() || playlists[0] || EMPTY_PLAYLIST);
}

export function isCustom(playlist) {
  return !!playlist && playlist.type === 'custom';
}

export function isImported(track) {
  return track.source === 'windows_local';
}

export function matchesSearch(track, query) {
  const needle = lower(query.trim());
  if (!needle) return true;
  return lower([track.title, track.artist, track.genre].map((part) => String(part ?? '')).join(' ')).includes(needle);
}

export function hasLyrics(track) {
  return typeof track.lyrics === 'string' && track.lyrics.trim() !== '';
}

const LOCAL_TRACK_PREFIX = 'LOCAL-W-';
export function isLocalTrackId(id) {
  return typeof id === 'string' && id.startsWith(LOCAL_TRACK_PREFIX);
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
export function findTrack(id) {
  const home = state.home;
  if (!home || typeof home !== 'object') return null;
  let index = trackIndexes.get(home);
  // An id the index lacks is looked for again, in case the view gained it since.
  if (!index || !index.has(id)) index = indexTracks(home);
  return index.get(id) || null;
}
