// The page's playback deck: one audio element for the backing track and one per pad key, their
// loading rules and the mixer's levels. Every URL comes from the backend's `audio_stream_url`
// and is used as given. Late answers are made harmless by load counters: each new load or stop
// raises the counter, and a load that finds its number changed after a wait gives up silently.

const LOCAL_PREFIX = 'LOCAL-W-';
const START_LEVEL = 0.82;
// Imported tracks are mastered louder than the catalogue's; they play 5 % softer.
const IMPORTED_LEVEL = 0.95;
const TRACK_EVENTS = ['play', 'pause', 'ended', 'timeupdate', 'loadedmetadata', 'progress', 'error'];
const PAD_EVENTS = ['play', 'pause', 'ended', 'timeupdate', 'loadedmetadata', 'error'];

function clampLevel(value) {
  const n = Number(value);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
}

// Loads a source (or, without `url`, the element's own again) as a plain one. WebKit's GStreamer
// player then keeps a copy of it on disk as it arrives, so a rewind or a seek within what has
// arrived plays from that copy at once. An element loaded as a looping one has no copy: every
// rewind (a stop) and every seek asks the service for a new range and holds the element silent
// until the player has buffered again, which took 0.5 to 1.6 s on a busy machine where the copy
// took 20 to 35 ms (and a play pressed during a stop's rewind waits for it).
function loadSource(audio, url) {
  if (url === undefined) audio.load();
  else audio.src = url;
}

// Drops an element's source and lets it release the resource (and its connection).
function clearSource(audio) {
  audio.removeAttribute('src');
  audio.load();
}

function rewind(audio) {
  forgetResume(audio);
  audio.pause();
  try {
    audio.currentTime = 0;
  } catch {
    // An element without media has no position to set.
  }
}

function positionOf(audio) {
  const seconds = audio.currentTime;
  return Number.isFinite(seconds) ? seconds : 0;
}

const MEDIA_ERROR_NAMES = ['', 'MEDIA_ERR_ABORTED', 'MEDIA_ERR_NETWORK', 'MEDIA_ERR_DECODE', 'MEDIA_ERR_SRC_NOT_SUPPORTED'];

// The element's own description of its failure, as an error whose text is that description.
function mediaFailure(audio) {
  const failure = audio.error;
  const code = failure ? failure.code : 0;
  const description = failure && failure.message ? failure.message : MEDIA_ERROR_NAMES[code] || 'MEDIA_ERR';
  const error = new Error(description);
  error.toString = () => description;
  return error;
}

// Resolves once a seek under way has ended (at once when none is): a play() issued while the
// rewind of a stop is still seeking can leave WebKit's player unpaused at 0 for good.
function seekSettled(audio) {
  if (!audio.seeking) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      ['seeked', 'emptied', 'error'].forEach((name) => audio.removeEventListener(name, done));
      resolve();
    };
    ['seeked', 'emptied', 'error'].forEach((name) => audio.addEventListener(name, done));
  });
}

// WebKit's GStreamer player can be left playing without moving: with PulseAudio's sink, a pause
// pressed within moments of a play can send the sink's clock far ahead, and after the next
// rewind the element waits for that time to come, unpaused with its media buffered, for good;
// a fresh source whose copy completes as play() reaches the player can wait "for buffering" at
// its first frame for good. The program has GStreamer play through its ALSA sink, which does not
// meet the first; for both only a new player helps. An element that plays without moving while
// its buffered end changes is waiting for the network, which a reload would only set back; one
// that plays with data ahead of its position, neither moving nor receiving for STALL_LIMIT_MS,
// is stalled. The sound server itself can hold every stream for seconds (a busy desktop): an
// element that had moved since its source was set is first moved to where it stands, which
// keeps the copy it has and plays on once the server does; only if it still stands for
// STALL_LIMIT_MS more is it loaded again, which fetches the source again from its first byte.
// A reloaded element resumes where it stood when play was pressed (or where it has played on to
// since): during the stall its position can read 0 while the track still sounds. Neither
// readyState nor networkState tells a stall: many sit at HAVE_CURRENT_DATA after "waiting",
// and networkState reads LOADING with the whole file buffered.
const STALL_CHECK_MS = 500;
const STALL_LIMIT_MS = 1500;
// Reloads for one press of play, after which the element is left as it is (media that never
// plays is not fetched again and again).
const REVIVALS_PER_PLAY = 3;
// A seek past what the player has of the track, over a link only a little faster than the
// track, waits for the player to read every byte up to the target (WebKit asks GStreamer for an
// accurate seek, and the MP3 parser knows where frames lie only as far as it has read): a
// minute or more for a seek 100 s ahead. One still seeking after the watch's window is answered
// with a source that starts at the target (the backend's `audio_stream_url` with a
// `startFraction`), which plays after the player's usual start on that link. Audio this PC holds
// is read at the disk's pace: its URL is the plain one, and its seek goes on.
const FAR_SEEK_LIMIT_MS = STALL_LIMIT_MS;
// The last share of the track a source may start at: the backend counts in millionths.
const LAST_START_FRACTION = 0.999999;

// Elements loaded again, by the position they resume at, until they move past it: the AbortError
// the reload gives their pending play() is no failure.
const reviving = new WeakMap();

function hasDataAhead(audio, position) {
  const ranges = audio.buffered;
  for (let i = 0; i < ranges.length; i += 1) {
    if (ranges.start(i) <= position && ranges.end(i) > position + 0.5) return true;
  }
  return false;
}

function hasDataAt(audio, position) {
  const ranges = audio.buffered;
  for (let i = 0; i < ranges.length; i += 1) {
    if (ranges.start(i) <= position && ranges.end(i) > position) return true;
  }
  return false;
}

function bufferedEnd(audio) {
  const ranges = audio.buffered;
  let end = 0;
  for (let i = 0; i < ranges.length; i += 1) end = Math.max(end, ranges.end(i));
  return end;
}

// The move to where a reloaded element stood, waiting for the reload's media, by element. A stop,
// a new source or a pad pressed again before that media is known drops it (they all rewind):
// otherwise the stopped track, or the next source, would start where the stalled one stood.
const resumes = new WeakMap();

function forgetResume(audio) {
  const resume = resumes.get(audio);
  if (!resume) return;
  resumes.delete(audio);
  audio.removeEventListener('loadedmetadata', resume);
}

function revive(audio, at) {
  reviving.set(audio, at);
  forgetResume(audio);
  loadSource(audio);
  if (at > 0) {
    const resume = () => {
      resumes.delete(audio);
      audio.currentTime = at;
    };
    resumes.set(audio, resume);
    audio.addEventListener('loadedmetadata', resume, { once: true });
  }
  const settled = () => reviving.delete(audio);
  audio.play().then(settled, settled);
}

// Watches an element for the stall above for as long as it plays.
export function reviveWhenStalled(audio) {
  let timer = 0;
  let last = -1;
  let lastEnd = -1;
  let since = 0;
  let revivals = 0;
  // Where the element stands: how far it has played since its source or its last seek, which
  // a stalled element's position reading 0 does not move back.
  let standing = 0;
  // Whether it has moved since its source was set, and whether this stall was met by a move
  // to where it stands already.
  let moved = false;
  let nudged = false;
  // The position that move went to until it is done: the stalled element's position may
  // still read 0 when it is.
  let nudgedTo = -1;
  const check = () => {
    const now = performance.now();
    const position = positionOf(audio);
    const end = bufferedEnd(audio);
    if (audio.paused || audio.seeking || audio.ended || position !== last || end !== lastEnd) {
      if (position > reviving.get(audio)) reviving.delete(audio);
      if (last >= 0 && position !== last && !audio.seeking) nudged = false;
      last = position;
      lastEnd = end;
      since = now;
    } else if (now - since >= STALL_LIMIT_MS && revivals < REVIVALS_PER_PLAY && hasDataAhead(audio, position)) {
      since = now;
      if (moved && !nudged) {
        nudged = true;
        nudgedTo = Math.max(standing, position);
        audio.currentTime = nudgedTo;
        return;
      }
      nudged = false;
      revivals += 1;
      revive(audio, standing);
    }
  };
  audio.addEventListener('play', () => {
    // The play of a reload is not a new press.
    if (!reviving.has(audio)) revivals = 0;
    nudged = false;
    if (!timer) timer = setInterval(check, STALL_CHECK_MS);
  });
  audio.addEventListener('timeupdate', () => {
    if (audio.seeking) return;
    const position = positionOf(audio);
    if (!audio.paused && position > standing) moved = true;
    standing = Math.max(standing, position);
  });
  audio.addEventListener('seeked', () => {
    standing = nudgedTo >= 0 ? nudgedTo : positionOf(audio);
    nudgedTo = -1;
  });
  audio.addEventListener('emptied', () => {
    // A new source starts at 0; a reload resumes where the element stood.
    if (!reviving.has(audio)) {
      standing = 0;
      moved = false;
    }
    nudged = false;
    nudgedTo = -1;
  });
  ['pause', 'ended', 'emptied'].forEach((name) => audio.addEventListener(name, () => {
    clearInterval(timer);
    timer = 0;
    last = -1;
    lastEnd = -1;
  }));
}

// Starts an element and waits for the first sign that its playback really began: the promise of
// play() resolving, "playing", "ended", or a "timeupdate" while it plays with the position past
// where the press found it. Any one of them counts, whatever readyState says: WebKit can leave
// the element at HAVE_CURRENT_DATA after a pause and a rewind, and a play() from there plays
// without ever firing "playing" or settling its promise.
// `onBegun` runs synchronously at that sign, once; `begun` lets the owner give the sign itself
// (the deck's own "ended" handler must count the start before it marks the next one pending).
export function playUntilBegun(audio, onBegun) {
  const from = positionOf(audio);
  let begun = () => {};
  const promise = new Promise((resolve, reject) => {
    let done = false;
    const onTime = () => {
      if (!audio.paused && positionOf(audio) > from) begin();
    };
    const onError = () => fail(mediaFailure(audio));
    const finish = () => {
      done = true;
      audio.removeEventListener('playing', begin);
      audio.removeEventListener('ended', begin);
      audio.removeEventListener('timeupdate', onTime);
      audio.removeEventListener('error', onError);
    };
    function begin() {
      if (done) return;
      finish();
      onBegun();
      resolve();
    }
    function fail(error) {
      if (done) return;
      finish();
      reject(error);
    }
    begun = begin;
    audio.addEventListener('playing', begin);
    audio.addEventListener('ended', begin);
    audio.addEventListener('timeupdate', onTime);
    audio.addEventListener('error', onError);
    audio.play().then(begin, (error) => {
      if (!reviving.has(audio)) fail(error);
    });
  });
  return { promise, begun };
}

export class AudioDeck {
  constructor(invoke, onChange) {
    this.invoke = invoke;
    this.onChange = typeof onChange === 'function' ? onChange : () => {};
    this.track = new Audio();
    reviveWhenStalled(this.track);
    this.pads = new Map();
    this.trackId = '';
    this.loadingTrackId = '';
    // The URL of the track's whole source, and where in the track the loaded source begins:
    // 0, or the target of a far seek that got a source of its own (see `seekTrack`).
    this.trackUrl = '';
    this.trackFrom = 0;
    // Counter of seeks and of everything that replaces the track's source: a source asked for
    // a seek that is no longer the last is dropped.
    this.seekNumber = 0;
    this.generation = 0;
    this.trackStartPending = false;
    this.onTrackStarted = () => {};
    // Gives the sign of the track's awaited start, if one is awaited (see `playUntilBegun`).
    this.trackBegun = () => {};
    this.instrumentalVolume = START_LEVEL;
    this.chorusVolume = START_LEVEL;
    this.padVolume = START_LEVEL;
    this.masterVolume = START_LEVEL;
    TRACK_EVENTS.forEach((name) => this.track.addEventListener(name, () => {
      if (name === 'ended') {
        // A playback that ended before any other sign still began: its start counts first,
        // then the next press counts a new one.
        this.trackBegun();
        this.trackStartPending = true;
      }
      this.changed();
    }));
  }

  changed() {
    this.onChange();
  }

  padState(key) {
    return this.pads.get(key) || null;
  }

  padActive(player) {
    return !!player && (player.loading || !player.audio.paused);
  }

  hasActivePads() {
    for (const player of this.pads.values()) {
      if (this.padActive(player)) return true;
    }
    return false;
  }

  hasActivity() {
    return !this.track.paused || this.loadingTrackId !== '' || this.hasActivePads();
  }

  volumes() {
    const master = clampLevel(this.masterVolume);
    const softer = this.trackId.startsWith(LOCAL_PREFIX) ? IMPORTED_LEVEL : 1;
    this.track.volume = clampLevel(clampLevel(this.instrumentalVolume) * master * softer);
    const pad = clampLevel(clampLevel(this.padVolume) * master);
    for (const player of this.pads.values()) player.audio.volume = pad;
  }

  // Where the track stands and how long it is, in the track's own seconds whatever source
  // plays it; the length is NaN until the player knows it.
  trackPosition() {
    return this.trackFrom + positionOf(this.track);
  }

  trackDuration() {
    const duration = this.track.duration;
    return Number.isFinite(duration) && duration > 0 ? this.trackFrom + duration : NaN;
  }

  // Moves the track to `seconds`, as the timeline does. What the player has plays from its
  // copy; a seek past it that still waits after the watch's window gets a source of its own.
  seekTrack(seconds) {
    const audio = this.track;
    if (!this.trackId || !audio.getAttribute('src') || !Number.isFinite(seconds)) return;
    const target = Math.max(0, seconds);
    this.seekNumber += 1;
    const seek = this.seekNumber;
    const load = this.generation;
    const inSource = target - this.trackFrom;
    if (inSource < 0) {
      // Before the start of a source that began inside the track: it holds nothing there.
      this.loadTrackFrom(target, seek, load);
      return;
    }
    audio.currentTime = inSource;
    if (hasDataAt(audio, inSource)) return;
    setTimeout(() => {
      if (seek === this.seekNumber && load === this.generation && audio.seeking) this.loadTrackFrom(target, seek, load);
    }, FAR_SEEK_LIMIT_MS);
  }

  // Loads the track's source that starts at `seconds` (the whole one at 0) in place of the one
  // that plays, keeping it playing or paused as it was. The backend starts it at the first frame
  // from that share of the track's audio bytes: within a frame (26 ms) of the target.
  async loadTrackFrom(seconds, seek, load) {
    const audio = this.track;
    let url = this.trackUrl;
    if (seconds > 0) {
      const duration = this.trackDuration();
      if (!Number.isFinite(duration)) return;
      try {
        url = await this.invoke('audio_stream_url', {
          itemId: this.trackId,
          startFraction: Math.min(seconds / duration, LAST_START_FRACTION),
        });
      } catch {
        // The seek under way goes on.
        return;
      }
      // Audio this PC holds has no source but its own, whose seek goes on.
      if (seek !== this.seekNumber || load !== this.generation || url === this.trackUrl) return;
    }
    const playing = !audio.paused;
    forgetResume(audio);
    this.trackFrom = seconds;
    loadSource(audio, url);
    if (playing) audio.play().catch(() => {});
    this.changed();
  }

  started(id) {
    if (!this.trackStartPending) return;
    this.trackStartPending = false;
    this.onTrackStarted(id);
  }

  async toggleTrack(id) {
    const audio = this.track;
    if (this.trackId === id && audio.getAttribute('src') && this.loadingTrackId === '') {
      if (!audio.paused) {
        // A resume still waiting for its sign becomes stale: the AbortError this pause gives
        // its play() is no failure of the user's.
        this.generation += 1;
        audio.pause();
        this.changed();
        return;
      }
      // A source that began inside the track ends with it: the next play starts the whole
      // track again, from the URL it had (no new one is asked for).
      if (audio.ended && this.trackFrom > 0) this.wholeTrackAgain();
      const load = this.generation;
      await seekSettled(audio);
      // A stop, a pause or another track pressed meanwhile.
      if (load !== this.generation || !audio.paused) return;
      const wait = playUntilBegun(audio, () => {
        if (load === this.generation) this.started(id);
      });
      this.trackBegun = wait.begun;
      try {
        await wait.promise;
      } catch (error) {
        // A stop or pause pressed meanwhile made this playback stale: its refusal is nobody's concern.
        if (load === this.generation) throw error;
      } finally {
        this.changed();
      }
      return;
    }
    if (this.loadingTrackId === id) return;

    this.generation += 1;
    this.seekNumber += 1;
    const load = this.generation;
    rewind(audio);
    clearSource(audio);
    this.trackUrl = '';
    this.trackFrom = 0;
    this.trackId = id;
    this.loadingTrackId = id;
    this.trackStartPending = true;
    this.changed();
    try {
      const url = await this.invoke('audio_stream_url', { itemId: id });
      if (load !== this.generation) return;
      this.trackUrl = url;
      loadSource(audio, url);
      this.volumes();
      const wait = playUntilBegun(audio, () => {
        if (load !== this.generation) return;
        this.loadingTrackId = '';
        this.started(id);
      });
      this.trackBegun = wait.begun;
      await wait.promise;
      if (load !== this.generation) return;
    } catch (error) {
      if (load !== this.generation) return;
      // An element whose media failed still counts as playing until it is paused.
      audio.pause();
      this.loadingTrackId = '';
      this.trackId = '';
      this.changed();
      throw error;
    }
    this.changed();
  }

  stopTrack() {
    this.generation += 1;
    this.loadingTrackId = '';
    rewind(this.track);
    if (this.trackFrom > 0) this.wholeTrackAgain();
    this.seekNumber += 1;
    this.trackStartPending = true;
    this.changed();
  }

  // The track's whole source again, paused at its start, in place of one that began inside it.
  wholeTrackAgain() {
    this.seekNumber += 1;
    forgetResume(this.track);
    this.trackFrom = 0;
    loadSource(this.track, this.trackUrl);
  }

  async togglePad(id, key = id) {
    let player = this.pads.get(key);
    if (player && this.padActive(player)) return;
    if (!player) {
      player = { audio: new Audio(), generation: 0, id, loading: false };
      reviveWhenStalled(player.audio);
      this.pads.set(key, player);
      PAD_EVENTS.forEach((name) => player.audio.addEventListener(name, () => this.changed()));
    }
    player.generation += 1;
    const load = player.generation;
    rewind(player.audio);
    clearSource(player.audio);
    player.id = id;
    player.loading = true;
    this.changed();
    try {
      const url = await this.invoke('audio_stream_url', { itemId: id });
      if (load !== player.generation) return;
      loadSource(player.audio, url);
      this.volumes();
      await playUntilBegun(player.audio, () => {
        if (load === player.generation) player.loading = false;
      }).promise;
      if (load !== player.generation) return;
    } catch (error) {
      if (load !== player.generation) return;
      player.audio.pause();
      player.loading = false;
      this.changed();
      throw error;
    }
    this.changed();
  }

  stopPad(key) {
    const player = this.pads.get(key);
    if (!player) return;
    player.generation += 1;
    player.loading = false;
    rewind(player.audio);
    clearSource(player.audio);
    this.changed();
  }

  stopAll() {
    this.stopTrack();
    for (const key of this.pads.keys()) this.stopPad(key);
    clearSource(this.track);
    this.trackUrl = '';
    this.trackFrom = 0;
    this.trackId = '';
    this.changed();
  }
}
