// The playback indicators of the workspace, kept up to date in place as the deck plays: the
// cards of the playing track (its progress, time, play button and timeline), the pads and the
// stop-all button.
import { icon } from './icons.js';
import { finiteNumber, trackTime } from './text.js';
import { AudioDeck } from './audio.js';
import { invoke } from './bridge.js';
import { app, findTrack, shownPlaylist, state } from './page_state.js';
import { setAttribute, setFlag, setProgress, setText } from './in_place.js';

// The playback deck of tracks and pads, whose changes the indicators follow.
export const deck = new AudioDeck(invoke, updateAudioUi);

// A pad of one playlist and the same slot of another are different players, so a pad keeps
// sounding when the user switches playlists.
export function padKey(playlistId, slot) {
  return `${playlistId ?? ''}:${slot}`;
}

export const IDLE_PLAYBACK = Object.freeze({ active: false, paused: true, loading: false, duration: 0, position: 0,
  remaining: 0, progress: '0%' });

function progressText(position, duration) {
  return duration > 0 ? `${Math.min(100, (position / duration) * 100)}%` : '0%';
}

// The playback parts of one card: active while its track is the deck's; the position and the
// duration are the track's own seconds whatever source plays it (see `AudioDeck.seekTrack`), the
// duration the player's when known, else the track's.
export function trackPlayback(track) {
  if (!deck.trackId || track.id !== deck.trackId) return IDLE_PLAYBACK;
  const known = deck.trackDuration();
  const duration = Number.isFinite(known) ? known : finiteNumber(track.duration_seconds);
  const position = finiteNumber(deck.trackPosition());
  return {
    active: true,
    paused: deck.track.paused,
    loading: deck.loadingTrackId === track.id,
    duration,
    position,
    remaining: Math.max(0, Math.ceil(duration - position)),
    progress: progressText(position, duration),
  };
}

export function padProgress(player) {
  if (!deck.padActive(player)) return '0%';
  const duration = player.audio.duration;
  return Number.isFinite(duration) && duration > 0 ? progressText(finiteNumber(player.audio.currentTime), duration) : '0%';
}

export function bindTimeline(input) {
  input.addEventListener('input', () => {
    const seconds = Number(input.value);
    if (Number.isFinite(seconds)) deck.seekTrack(seconds);
  });
}

export function playButtonState(play) {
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
export function updateAudioUi() {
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
