"""Page-only checks of playback (tracks, pads, mixer, pad picker) and of import and offline
download, mixed into page_e2e.PageTest, whose helpers (open_workspace, settle, click, ...) they use.

The stand-in bridge answers `audio_stream_url` with URLs of the test's own server: /audio/long/...
(a 30 s tone), /audio/short/... (0.4 s), /audio/slow/... (a 20 s tone sent at three quarters of
the rate it plays at, as a slow network brings it), /audio/far/... (a 60 s tone sent at 1.25
times its rate, as over a link a little faster than the track),
/audio/tail/... (5 s: the end of a tone as a source of its own, for a seek far ahead) and
anything else under /audio/ is a 404."""

import io
import math
import struct
import time
import wave

from page_fixtures import (CLASSICS, FULL, HOSTILE_CLOSE, HOSTILE_IMG, IMPORTED, OTHER_PC, SHOW, T1, T4, library,
                           playlist, track)


def tone_wav(seconds, rate=8000):
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * i / rate)))
                                 for i in range(int(seconds * rate))))
    return buffer.getvalue()


TONES = {"long": tone_wav(30), "short": tone_wav(0.4), "slow": tone_wav(20), "far": tone_wav(60), "tail": tone_wav(5)}
# Bytes a second for the tones sent slowly: 8,000 samples of 2 bytes a second play.
PACES = {"slow": 12000, "far": 20000}


def kind_of(path):
    parts = path.split("?", 1)[0].split("/")
    return parts[2] if len(parts) > 3 else None


def tone_for(path):
    return TONES.get(kind_of(path))


def pace_for(path):
    """Bytes a second at which the tone of `path` is sent; None for at once."""
    return PACES.get(kind_of(path))


MEDIA = ("return window.__fakeBridge.media.map((m) => ({ src: m.getAttribute('src') || '', paused: m.paused,"
         " ended: m.ended, volume: m.volume, time: m.currentTime }));")
CARD = ("const c = document.querySelector(`.tracks article[data-track-id=\"${arguments[0]}\"]`);"
        "const b = c.querySelector('[data-play]');"
        "const t = c.querySelector('.timeline');"
        "return { active: c.classList.contains('active'), playing: c.classList.contains('playing'),"
        " label: b.getAttribute('aria-label'), busy: b.getAttribute('aria-busy'), loader: !!b.querySelector('.play-loader'),"
        " timeline: t && t.getAttribute('aria-label'), progress: c.style.getPropertyValue('--progress') };")
PAD = ("const p = document.querySelector(`.pad[data-slot=\"${arguments[0]}\"]`);"
       "return { active: p.classList.contains('active'), stop: !p.querySelector('.pad-stop').hidden,"
       " title: p.querySelector('.pad-play strong').textContent, className: p.className };")
PAD_CATALOG = [{"id": "PAD-1", "title": "Entrada", "type": "intro"},
               {"id": "PAD-2", "title": HOSTILE_IMG, "type": "fx"},
               {"id": "PAD-3", "title": "Puente", "type": "intermedio"}]


class PageAudioHelpers:
    def audio_url(self, kind, name):
        return f"{self.origin}/audio/{kind}/{name}"

    def calls(self, command):
        return self.run_js("return window.__fakeBridge.argsOf(arguments[0]);", command)

    def media(self):
        return self.run_js(MEDIA)

    def playing_sources(self):
        return sorted(m["src"] for m in self.media() if not m["paused"])

    def card(self, track_id):
        return self.run_js(CARD, track_id)

    def pad(self, slot):
        return self.run_js(PAD, slot)

    def set_level(self, label, value):
        self.run_js("const i = document.querySelector(`[data-volume=\"${arguments[0]}\"]`); i.value = arguments[1];"
                    "i.dispatchEvent(new Event('input'));", label, value)

    def volume_of(self, src):
        return next(m["volume"] for m in self.media() if m["src"] == src)

    def wait_playing(self, src, timeout=15):
        self.session.wait_for("return window.__fakeBridge.media.some((m) => m.getAttribute('src') === arguments[0]"
                              " && !m.paused && m.currentTime > 0);", src, timeout=timeout)

    def choose_playlist(self, playlist_id):
        self.run_js("const s = document.querySelector('#playlist-select'); s.value = arguments[0];"
                    "s.dispatchEvent(new Event('change'));", playlist_id)

    def wait_dialog(self, title):
        self.session.wait_for("return !document.querySelector('#popup').hidden"
                              " && document.getElementById('modal-title')?.textContent === arguments[0];", title)

    def emit_progress(self, payload):
        self.run_js("window.__fakeBridge.emit('offline-progress', arguments[0]);", payload)

    def progress_line(self):
        return self.run_js("const p = document.querySelector('#download-progress'); return [p.hidden, p.textContent];")

    def no_injection(self):
        self.assertEqual(self.run_js(
            "return [window.__injected === true, document.querySelectorAll('img[src=\"x\"], b.injected, [onerror]').length];"),
            [False, 0])


class PlaybackChecks(PageAudioHelpers):
    def test_a_track_plays_the_url_the_backend_answers_and_the_last_press_wins(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        self.assertTrue(self.run_js("return document.querySelector('#stop-all').disabled;"))

        self.click('.tracks [data-play="TB-1"]')
        self.assertEqual(self.card("TB-1"), {"active": True, "playing": False, "label": "Preparando audio de Uno",
                                             "busy": "true", "loader": True, "timeline": "Posición de Uno",
                                             "progress": "0%"})
        self.assertFalse(self.run_js("return document.querySelector('#stop-all').disabled;"))
        # A second press while it loads is ignored; another card replaces it.
        self.click('.tracks [data-play="TB-1"]')
        self.click('.tracks [data-play="TB-2"]')
        self.assertEqual(self.calls("audio_stream_url"), [{"itemId": "TB-1"}, {"itemId": "TB-2"}])
        stale, url = self.audio_url("long", "TB-1"), self.audio_url("long", "TB-2?token=opaque&x=1")
        self.settle("audio_stream_url", True, stale)
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        self.session.wait_for("return document.querySelector('[data-track-id=\"TB-2\"]').classList.contains('playing');")
        self.assertEqual(self.playing_sources(), [url])
        self.assertNotIn("/audio/long/TB-1", type(self).files.requested)
        self.assertEqual(self.card("TB-1")["active"], False)
        shown = self.card("TB-2")
        self.assertEqual((shown["label"], shown["busy"], shown["loader"], shown["timeline"]),
                         ("Pausar Dos", "false", False, "Posición de Dos"))
        self.assertRegex(self.run_js("return document.querySelector('[data-track-id=\"TB-2\"] .playback-time').textContent;"),
                         r"^00:0\d / 00:30$")

        # Pause and resume on the same card; stop rewinds and keeps the source for the next press.
        self.click('.tracks [data-play="TB-2"]')
        self.session.wait_for("return !document.querySelector('[data-track-id=\"TB-2\"]').classList.contains('playing');")
        self.assertEqual((self.card("TB-2")["label"], self.card("TB-2")["active"]), ("Reproducir Dos", True))
        # A redraw while paused half-way shows the progress at once.
        self.choose_playlist("PL-T")
        self.choose_playlist("PL-1")
        self.assertNotEqual(self.card("TB-2")["progress"], "0%")
        self.click('.tracks [data-play="TB-2"]')
        self.wait_playing(url)
        self.click('.tracks [data-stop="TB-2"]')
        self.session.wait_for("return window.__fakeBridge.media[0].paused && window.__fakeBridge.media[0].currentTime === 0;")
        self.assertTrue(self.run_js("return document.querySelector('#stop-all').disabled;"))
        self.click('.tracks [data-play="TB-2"]')
        self.wait_playing(url)
        self.assertEqual(len(self.calls("audio_stream_url")), 2)

        # The stop button of another card does nothing; stop-all ends the track.
        self.click('.tracks [data-stop="TB-1"]')
        self.assertEqual(self.playing_sources(), [url])
        self.click("#stop-all")
        self.session.wait_for("return document.querySelector('#stop-all').disabled;")
        self.assertEqual((self.media()[0]["src"], self.card("TB-2")["active"]), ("", False))

    def test_playback_failures_show_their_text_and_leave_the_card_idle(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        self.run_js("window.__injected = false;")
        self.click('.tracks [data-play="TB-3"]')
        self.settle("audio_stream_url", False, HOSTILE_IMG)
        self.wait_dialog("No pudimos reproducir el audio")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"), HOSTILE_IMG)
        self.assertEqual((self.card("TB-3")["active"], self.card("TB-3")["label"]), (False, "Reproducir Tres"))
        self.no_injection()
        self.press("Escape")

        # The element refuses a URL it cannot load: the browser's own description is shown.
        self.click('.tracks [data-play="TB-3"]')
        self.settle("audio_stream_url", True, self.audio_url("missing", "TB-3"))
        self.wait_dialog("No pudimos reproducir el audio")
        self.assertTrue(self.run_js("return document.querySelector('#popup p').textContent.length > 0;"))
        self.assertEqual(self.card("TB-3")["active"], False)
        self.assertTrue(self.run_js("return document.querySelector('#stop-all').disabled;"))

    def test_a_start_counts_at_its_first_sign_and_a_pause_is_never_a_failure(self):
        # play() promises that never resolve, and a pause that rejects them with AbortError.
        home = library([playlist("PL-1", "Show", [T1, IMPORTED])], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        self.run_js("window.__fakeBridge.stallPlays(true);")
        local = IMPORTED["id"]
        self.click(f'.tracks [data-play="{local}"]')
        url = self.audio_url("long", "imported-stalled")
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        # The position moving ends the load and counts the start.
        self.session.wait_for(f"return document.querySelector('[data-track-id=\"{local}\"] [data-play]')"
                              ".getAttribute('aria-label') === 'Pausar Ensayo';")
        self.session.wait_for("return window.__fakeBridge.argsOf('record_local_play').length === 1;")

        for _ in range(3):
            # A resume, and a pause pressed before or after it showed any sign: no failure.
            self.click(f'.tracks [data-play="{local}"]')
            self.session.wait_for("return window.__fakeBridge.media[0].paused;")
            self.click(f'.tracks [data-play="{local}"]')
            self.click(f'.tracks [data-play="{local}"]')
            self.session.wait_for("return window.__fakeBridge.media[0].paused;")
            self.click(f'.tracks [data-play="{local}"]')
            self.wait_playing(url)
            before = self.media()[0]["time"]
            self.session.wait_for("return window.__fakeBridge.media[0].currentTime > arguments[0];", before)
        time.sleep(0.3)
        self.assertIsNone(self.dialog())
        self.assertEqual(len(self.calls("record_local_play")), 1)

        # Stop then play counts a second start, also when the play() never settles.
        self.click(f'.tracks [data-stop="{local}"]')
        self.click(f'.tracks [data-play="{local}"]')
        self.session.wait_for("return window.__fakeBridge.argsOf('record_local_play').length === 2;")
        self.assertIsNone(self.dialog())

        # A pad's loading ends the same way: once its short sound ended, the pad is idle again.
        self.click('.pad[data-slot="1"] .pad-play')
        self.settle("audio_stream_url", True, self.audio_url("short", "PAD-1-stalled"))
        self.session.wait_for("return window.__fakeBridge.media.some((m) => m.getAttribute('src')?.endsWith('PAD-1-stalled')"
                              " && m.ended);")
        self.session.wait_for("return !document.querySelector('.pad[data-slot=\"1\"]').classList.contains('active');")
        self.assertEqual(len(self.calls("record_local_play")), 2)
        self.assertIsNone(self.dialog())

    def test_an_element_that_plays_without_moving_is_loaded_again_where_it_stood(self):
        home = library([playlist("PL-1", "Show", [T1, IMPORTED])], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        local = IMPORTED["id"]
        url = self.audio_url("long", "imported-frozen")
        self.click(f'.tracks [data-play="{local}"]')
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        self.session.wait_for("return window.__fakeBridge.argsOf('record_local_play').length === 1;")
        self.session.wait_for("return window.__fakeBridge.media[0].currentTime > 2;")

        # A resume that stays where the pause left it, its position reading 0 meanwhile: loaded
        # again and resumed where the pause left it, no failure, no new start. (A start slower
        # than the watch's limit, on a loaded machine, is loaded again too: only the loads after
        # each freeze are looked at.)
        self.click(f'.tracks [data-play="{local}"]')
        self.session.wait_for("return window.__fakeBridge.media[0].paused;")
        paused_at = self.media()[0]["time"]
        before = len(self.run_js("return window.__fakeBridge.reloads;"))
        self.run_js("window.__fakeBridge.freezeMedia(true, 0);")
        self.click(f'.tracks [data-play="{local}"]')
        self.session.wait_for("return window.__fakeBridge.reloads.length > arguments[0];", before, timeout=10)
        resumed = self.session.wait_for("const m = window.__fakeBridge.media[0];"
                                        "return !m.paused && !m.seeking && m.readyState > 0 && m.currentTime > 0"
                                        " && m.currentTime;")
        self.assertGreaterEqual(resumed, paused_at - 0.1)
        self.session.wait_for("const m = window.__fakeBridge.media[0];"
                              "return !m.paused && m.currentTime > arguments[0] + 0.3;", paused_at)
        self.assertEqual(self.run_js("return window.__fakeBridge.reloads;")[before], {"src": url, "at": 0})
        self.assertEqual(self.card(local)["playing"], True)

        # A stop and a play that stay at 0: loaded again, and the start counts once.
        self.click(f'.tracks [data-stop="{local}"]')
        self.session.wait_for("const m = window.__fakeBridge.media[0]; return m.paused && m.currentTime === 0;")
        before = len(self.run_js("return window.__fakeBridge.reloads;"))
        self.run_js("window.__fakeBridge.freezeMedia(true);")
        self.click(f'.tracks [data-play="{local}"]')
        self.session.wait_for("return window.__fakeBridge.reloads.length > arguments[0];", before, timeout=10)
        self.session.wait_for("const m = window.__fakeBridge.media[0]; return !m.paused && m.currentTime > 0.3;")
        self.assertEqual(self.run_js("return window.__fakeBridge.reloads;")[before], {"src": url, "at": 0})
        time.sleep(0.3)
        self.assertEqual(len(self.calls("record_local_play")), 2)
        self.assertIsNone(self.dialog())

        # A pause is not a stall: a paused element is never loaded again.
        self.click(f'.tracks [data-play="{local}"]')
        self.session.wait_for("return window.__fakeBridge.media[0].paused;")
        before = len(self.run_js("return window.__fakeBridge.reloads;"))
        time.sleep(3)
        self.assertEqual(len(self.run_js("return window.__fakeBridge.reloads;")), before)

    def test_indicators_of_a_playing_track_change_only_in_its_card_and_only_when_their_value_does(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        self.click('.tracks [data-play="TB-1"]')
        self.settle("audio_stream_url", True, self.audio_url("short", "TB-1"))
        self.session.wait_for("return window.__fakeBridge.media[0]?.ended;")
        url = self.audio_url("long", "TB-2")
        self.click('.tracks [data-play="TB-2"]')
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        # Every document change while it plays, and those whose new value is the old one.
        self.run_js("""
            const seen = { cards: [], same: [] };
            const markup = (nodes) => Array.from(nodes).map((n) => n.outerHTML ?? n.textContent).join('');
            new MutationObserver((records) => {
              // A record's new value is the old value of the next record of the same node and
              // attribute, else the value now.
              const next = new Map();
              for (let i = records.length - 1; i >= 0; i -= 1) {
                const r = records[i];
                const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
                const card = node && node.closest('article.track');
                if (card) seen.cards.push(card.getAttribute('data-track-id'));
                if (r.type === 'childList') {
                  if (r.addedNodes.length + r.removedNodes.length > 0 && markup(r.addedNodes) === markup(r.removedNodes)) {
                    seen.same.push(`${r.target.nodeName} content`);
                  }
                  continue;
                }
                const key = r.type === 'attributes' ? r.attributeName : '#text';
                const values = next.get(r.target) || new Map();
                next.set(r.target, values);
                const value = values.has(key) ? values.get(key)
                  : (r.type === 'attributes' ? r.target.getAttribute(key) : r.target.data);
                if (value === r.oldValue) seen.same.push(`${r.target.nodeName} ${key}`);
                values.set(key, r.oldValue);
              }
            }).observe(document, { attributes: true, attributeOldValue: true, childList: true, subtree: true,
                                   characterData: true, characterDataOldValue: true });
            window.__seen = seen;""")
        before = self.media()[0]["time"]
        self.session.wait_for("return window.__fakeBridge.media[0].currentTime > arguments[0] + 2;", before)
        seen = self.run_js("return window.__seen;")
        # The progress and the clock moved, in the playing card only; nothing was written again
        # with the value it had (the card that played before included).
        self.assertEqual(set(seen["cards"]), {"TB-2"})
        self.assertEqual(seen["same"], [])

    def test_a_stop_or_a_new_source_before_a_reload_knows_its_media_starts_at_the_beginning(self):
        # The watch loads a stalled element again and moves it, once its media is known, to where
        # it stood; a stop, another track or the pad pressed again before then starts at 0.
        home = library([SHOW], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        # Runs a click just after the watch's next reload (in the task that reloads, before any
        # media of it can be known).
        self.run_js("""
            const load = HTMLMediaElement.prototype.load;
            HTMLMediaElement.prototype.load = function loadThenAct() {
              const reload = !this.paused && !!this.getAttribute('src');
              const answer = load.call(this);
              const selector = window.__clickAfterReload;
              if (reload && selector) {
                window.__clickAfterReload = null;
                Promise.resolve().then(() => document.querySelector(selector).click());
              }
              return answer;
            };""")
        stood = 5
        cases = [
            ("track stopped", '.tracks [data-play="TB-1"]', '.tracks [data-stop="TB-1"]', None),
            ("another track pressed", '.tracks [data-play="TB-3"]', '.tracks [data-play="TB-2"]', "TB-2"),
            ("pad pressed again", '.pad[data-slot="1"] .pad-play', '.pad[data-slot="1"] .pad-stop', "PAD-1"),
        ]
        for number, (name, press, act, then) in enumerate(cases):
            with self.subTest(name):
                try:
                    self.stall_then_act(number, press, act, then, stood)
                finally:
                    self.click("#stop-all")
                    self.session.wait_for("return document.querySelector('#stop-all').disabled;")

    def stall_then_act(self, number, press, act, then, stood):
        """Plays by `press`, stalls the element at `stood` and clicks `act` just after the watch's
        reload; then the source that plays (the same after a stop, else `then`'s) starts at 0."""
        position = "return window.__fakeBridge.media.find((m) => m.getAttribute('src') === arguments[0])?.currentTime;"
        url = self.audio_url("long", f"stalled-{number}")
        self.click(press)
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        # Then its position reads `stood` without moving while it plays: stalled there.
        self.run_js("window.__clickAfterReload = arguments[0];", act)
        before = len(self.run_js("return window.__fakeBridge.reloads;"))
        self.run_js("window.__fakeBridge.freezeMedia(true, arguments[0], window.__fakeBridge.media.find("
                    "(m) => m.getAttribute('src') === arguments[1]));", stood, url)
        self.session.wait_for("return window.__fakeBridge.reloads.length > arguments[0];", before, timeout=10)
        if then is None:
            # The stopped track's reload knows its media: still at 0, paused.
            self.session.wait_for("const m = window.__fakeBridge.media.find((e) => e.getAttribute('src') ==="
                                  " arguments[0]); return m.readyState >= 1;", url)
            time.sleep(0.5)
            self.assertEqual(self.run_js(position, url), 0)
            self.click(press)
        else:
            if then == "PAD-1":
                self.click(press)
            url = self.audio_url("long", f"{then}-after-{number}")
            self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        self.assertLess(self.run_js(position, url), 2)

    def test_an_element_held_by_the_sound_server_plays_on_without_a_reload(self):
        # Every stream stands while the sound server is held; an element that had played goes on
        # from the copy it has once the server does, and is not loaded again (which would fetch
        # its source again from the first byte).
        home = library([SHOW], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        url = self.audio_url("long", "held")
        self.click('.tracks [data-play="TB-1"]')
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        self.session.wait_for("return window.__fakeBridge.media[0].currentTime > 1;")
        stood = self.media()[0]["time"]
        self.run_js("window.__fakeBridge.holdMedia(2.5);")
        self.session.wait_for("const m = window.__fakeBridge.media[0];"
                              "return !m.paused && m.currentTime > arguments[0] + 3;", stood)
        self.assertEqual(self.run_js("return window.__fakeBridge.reloads;"), [])
        self.assertIsNone(self.dialog())
        self.click("#stop-all")

    def test_an_element_waiting_for_a_slow_network_is_not_loaded_again(self):
        home = library([playlist("PL-1", "Show", [T1, IMPORTED])], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        url = self.audio_url("slow", "TB-1")
        self.click('.tracks [data-play="TB-1"]')
        self.settle("audio_stream_url", True, url)
        # It waits for data with its buffered end growing, then plays as the data comes.
        self.session.wait_for("const m = window.__fakeBridge.media[0];"
                              "return m && !m.paused && m.currentTime > 2;", timeout=40)
        self.assertEqual(self.run_js("return window.__fakeBridge.reloads;"), [])
        self.assertEqual(type(self).files.requested.count("/audio/slow/TB-1"), 1)
        self.click("#stop-all")

    def test_a_seek_far_ahead_that_waits_gets_a_source_that_starts_there(self):
        # On a slow link a seek past what has arrived waits for the player to read up to it;
        # still waiting after the watch's window, it gets a source of its own from the target on.
        # (The player reads a WAV tone up to a target less than 512 KiB past what arrived, 32 s
        # of it, as it reads an MP3 track up to any target.)
        home = library([playlist("PL-1", "Show", [T1, IMPORTED])], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        far = self.audio_url("far", "TB-1")
        self.click('.tracks [data-play="TB-1"]')
        self.settle("audio_stream_url", True, far)
        self.wait_playing(far, timeout=30)
        position = "return Number(document.querySelector('[data-track-id=\"TB-1\"] .timeline').value);"
        seek = ("const t = document.querySelector('[data-track-id=\"TB-1\"] .timeline');"
                "t.value = String(arguments[0]); t.dispatchEvent(new Event('input'));")
        arrived = ("const m = window.__fakeBridge.media[0];"
                   "return m.buffered.length ? m.buffered.end(m.buffered.length - 1) : 0;")
        # A seek within what has arrived plays from the player's copy: no source is asked for.
        self.run_js(seek, 0.5)
        time.sleep(2.0)
        self.assertEqual(len(self.calls("audio_stream_url")), 1)

        # Whole seconds: the timeline's step.
        target = int(self.run_js(arrived)) + 20
        self.run_js(seek, target)
        tail = self.audio_url("tail", "TB-1-from-target")
        args = self.settle("audio_stream_url", True, tail)
        self.assertEqual(args["itemId"], "TB-1")
        self.assertAlmostEqual(args["startFraction"], target / 60, places=6)
        self.wait_playing(tail)
        # The card counts the track's own seconds, from the target on.
        self.session.wait_for(position.replace("return ", "const v = ") + "; return v > arguments[0] + 0.2;", target)
        self.assertLess(self.run_js(position), target + 5)
        self.assertEqual(self.card("TB-1")["playing"], True)
        self.assertEqual(type(self).files.requested.count("/audio/far/TB-1"), 1)

        # Within that source, from its copy; before its start, another source (the whole one at 0).
        self.run_js(seek, target + 1.5)
        self.session.wait_for(position.replace("return ", "const v = ") + "; return v > arguments[0] + 1.7;", target)
        self.assertEqual(len(self.calls("audio_stream_url")), 2)
        self.run_js(seek, 0)
        self.session.wait_for("return window.__fakeBridge.media[0].getAttribute('src') === arguments[0];", far)
        self.wait_playing(far, timeout=30)
        self.assertLess(self.run_js(position), 5)

        # A stop after a source of its own plays the whole track again from 0, without a new URL.
        self.run_js(seek, int(self.run_js(arrived)) + 20)
        self.settle("audio_stream_url", True, tail)
        self.wait_playing(tail)
        self.click('.tracks [data-stop="TB-1"]')
        self.session.wait_for("const m = window.__fakeBridge.media[0];"
                              "return m.paused && m.getAttribute('src') === arguments[0] && m.currentTime === 0;", far)
        self.assertEqual(self.card("TB-1")["progress"], "0%")
        self.click('.tracks [data-play="TB-1"]')
        self.wait_playing(far, timeout=30)
        self.assertEqual(len(self.calls("audio_stream_url")), 3)

        # An answer for a seek that is no longer the last is dropped; so is the plain URL (audio
        # this PC holds, whose own seek goes on).
        self.run_js(seek, int(self.run_js(arrived)) + 20)
        self.session.wait_for("return window.__fakeBridge.pending().includes('audio_stream_url');", timeout=10)
        self.run_js(seek, 0.2)
        self.settle("audio_stream_url", True, tail)
        self.run_js(seek, int(self.run_js(arrived)) + 20)
        self.settle("audio_stream_url", True, far)
        time.sleep(1.0)
        self.assertEqual(self.media()[0]["src"], far)
        self.assertIsNone(self.dialog())
        self.click("#stop-all")

    def test_a_cover_that_does_not_load_shows_the_placeholder(self):
        lost = track("TB-8", "Sin portada", cover_url="http://127.0.0.1:9/portada.jpg")
        drawn = track("TB-9", "Con portada", cover_url="data:image/gif;base64,"
                      "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")
        home = library([playlist("PL-1", "Show", [lost, drawn, T1])])
        self.open_workspace(home)
        cover = ("const c = document.querySelector(`[data-track-id=\"${arguments[0]}\"] .cover`);"
                 "return [!!c.querySelector('img'), !!c.querySelector('.ti-music'), c.querySelector('.cover-time').textContent];")
        self.session.wait_for("return !document.querySelector('[data-track-id=\"TB-8\"] .cover img');")
        self.assertEqual(self.run_js(cover, "TB-8"), [False, True, "03:05"])
        self.assertEqual(self.run_js(cover, "TB-9"), [True, False, "03:05"])
        self.assertEqual(self.run_js(cover, "TB-8"), self.run_js(cover, "TB-1"))

    def test_imported_plays_are_recorded_per_start_and_the_mixer_sets_the_volumes(self):
        home = library([playlist("PL-1", "Show", [T1, IMPORTED])])
        self.open_workspace(home)
        self.finish_first_sync(home)
        mixer = self.run_js(
            "return Array.from(document.querySelectorAll('.mixer-channel')).map((c) => [c.className,"
            " c.querySelector('.volume-control').disabled, c.querySelector('.volume-value').textContent, c.title]);")
        self.assertEqual(mixer, [["mixer-channel green", False, "82%", ""],
                                 ["mixer-channel pink", True, "82%", "Coros separados aún no disponibles"],
                                 ["mixer-channel yellow", False, "82%", ""], ["mixer-channel white", False, "82%", ""]])
        self.set_level("INSTR.", 100)
        self.set_level("MASTER", 100)
        self.assertEqual(self.run_js("return document.querySelector('.mixer-channel.white .volume-value').textContent;"), "100%")

        local = IMPORTED["id"]
        self.click(f'.tracks [data-play="{local}"]')
        url = self.audio_url("long", "imported")
        self.settle("audio_stream_url", True, url)
        self.wait_playing(url)
        self.assertAlmostEqual(self.volume_of(url), 0.95, places=3)
        self.session.wait_for("return window.__fakeBridge.argsOf('record_local_play').length === 1;")
        self.assertEqual(self.calls("record_local_play"), [{"itemId": local}])
        # Pause and play records nothing; stop and play records a second start.
        self.click(f'.tracks [data-play="{local}"]')
        self.click(f'.tracks [data-play="{local}"]')
        self.wait_playing(url)
        self.assertEqual(len(self.calls("record_local_play")), 1)
        self.click(f'.tracks [data-stop="{local}"]')
        self.click(f'.tracks [data-play="{local}"]')
        self.wait_playing(url)
        self.session.wait_for("return window.__fakeBridge.argsOf('record_local_play').length === 2;")
        # A refused recording reaches no one.
        self.settle("record_local_play", False, "Sesión expirada.")
        self.assertIsNone(self.dialog())

        # A catalogue track at 100 plays at 1; master 50 with instrumental 82 gives 0.41, at once.
        self.click('.tracks [data-play="TB-1"]')
        catalogue = self.audio_url("long", "TB-1")
        self.settle("audio_stream_url", True, catalogue)
        self.wait_playing(catalogue)
        self.assertAlmostEqual(self.volume_of(catalogue), 1.0, places=3)
        self.set_level("MASTER", 50)
        self.set_level("INSTR.", 82)
        self.assertAlmostEqual(self.volume_of(catalogue), 0.41, places=3)
        self.assertEqual(len(self.calls("record_local_play")), 2)
        # The levels survive a redraw of the workspace.
        self.choose_playlist("PL-1")
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.volume-control')).map((i) => i.value);"),
                         ["82", "82", "82", "50"])

    def test_pads_sound_with_the_track_stop_and_survive_a_change_of_playlist(self):
        home = library([SHOW, playlist("PL-2", "Otra", [T4])], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        # An unassigned slot does nothing.
        self.click('.pad[data-slot="2"] .pad-play')
        self.assertEqual(self.calls("audio_stream_url"), [])

        self.click('.pad[data-slot="1"] .pad-play')
        self.assertEqual(self.pad(1), {"active": True, "stop": True, "title": "Entrada", "className": "pad pink active"})
        self.click('.pad[data-slot="1"] .pad-play')
        self.assertEqual(self.calls("audio_stream_url"), [{"itemId": "PAD-1"}])
        pad_url = self.audio_url("long", "PAD-1")
        self.settle("audio_stream_url", True, pad_url)
        self.wait_playing(pad_url)
        self.assertAlmostEqual(self.volume_of(pad_url), 0.82 * 0.82, places=3)
        # Pressed while it sounds, it keeps going from where it is.
        before = next(m["time"] for m in self.media() if m["src"] == pad_url)
        self.click('.pad[data-slot="1"] .pad-play')
        self.assertEqual(len(self.calls("audio_stream_url")), 1)
        self.assertGreaterEqual(next(m["time"] for m in self.media() if m["src"] == pad_url), before)

        # The track and a second pad (a sound missing from the catalogue still plays) sound too.
        self.click('.tracks [data-play="TB-1"]')
        track_url = self.audio_url("long", "TB-1")
        self.settle("audio_stream_url", True, track_url)
        self.click('.pad[data-slot="3"] .pad-play')
        self.assertEqual(self.settle("audio_stream_url", True, self.audio_url("short", "PAD-9-a")), {"itemId": "PAD-9"})
        self.wait_playing(track_url)
        # The short sound ends by itself; pressed again it fetches a fresh URL and starts over.
        self.session.wait_for("return !document.querySelector('.pad[data-slot=\"3\"]').classList.contains('active');")
        self.assertEqual(self.playing_sources(), sorted([pad_url, track_url]))
        self.click('.pad[data-slot="3"] .pad-play')
        self.assertEqual(self.settle("audio_stream_url", True, self.audio_url("short", "PAD-9-b")), {"itemId": "PAD-9"})
        self.session.wait_for("return window.__fakeBridge.media.some((m) => m.getAttribute('src')?.endsWith('PAD-9-b') && m.ended);")

        # Another playlist has its own pads; the first one's pad keeps sounding.
        self.choose_playlist("PL-2")
        self.assertEqual(self.pad(1)["active"], False)
        self.assertFalse(self.run_js("return document.querySelector('#stop-all').disabled;"))
        self.assertIn(pad_url, self.playing_sources())
        self.choose_playlist("PL-1")
        self.assertEqual(self.pad(1)["active"], True)
        self.click('.pad[data-slot="1"] .pad-stop')
        self.assertEqual(self.pad(1), {"active": False, "stop": False, "title": "Entrada", "className": "pad pink"})
        self.assertEqual(self.playing_sources(), [track_url])

        self.click('.pad[data-slot="1"] .pad-play')
        self.settle("audio_stream_url", True, pad_url)
        self.wait_playing(pad_url)
        self.click("#stop-all")
        self.session.wait_for("return document.querySelector('#stop-all').disabled;")
        self.assertEqual(self.playing_sources(), [])
        self.assertEqual(self.pad(1)["active"], False)

    def test_the_pad_picker_sends_the_chosen_sound_and_shows_refusals(self):
        home = library([SHOW], pad_catalog=PAD_CATALOG)
        self.open_workspace(home)
        self.finish_first_sync(home)
        self.run_js("window.__injected = false;")
        self.click('[data-pad-settings="2"]')
        self.assertEqual(self.dialog()["title"], "Asignar PAD 2")
        options = ("return Array.from(document.querySelectorAll('#pad-options [data-sound]')).filter((b) => !b.hidden)"
                   ".map((b) => [b.dataset.sound, b.getAttribute('aria-pressed'), b.querySelector('span').textContent,"
                   " b.querySelector('small').textContent]);")
        self.assertEqual(self.run_js(options), [["PAD-1", "false", "Entrada", "intro"], ["PAD-2", "false", HOSTILE_IMG, "fx"],
                                                ["PAD-3", "false", "Puente", "intermedio"]])
        self.assertEqual(self.run_js("return [document.querySelector('#confirm-pad').disabled,"
                                     " document.querySelectorAll('#popup .modal-close').length];"), [True, 1])
        search = "const s = document.querySelector('#pad-search'); s.value = arguments[0]; s.dispatchEvent(new Event('input'));"
        self.run_js(search, "TEINTER")
        self.assertEqual([o[0] for o in self.run_js(options)], ["PAD-3"])
        self.run_js(search, "")
        self.click('#pad-options [data-sound="PAD-2"]')
        self.assertEqual([o[1] for o in self.run_js(options)], ["false", "true", "false"])
        self.click("#confirm-pad")
        self.assertEqual(self.settle("assign_pad", False, "Pad o playlist inválidos."),
                         {"playlistId": "PL-1", "slot": 2, "itemId": "PAD-2"})
        self.session.wait_for("return !document.querySelector('#confirm-pad').disabled;")
        self.assertEqual(self.dialog()["errors"], ["Pad o playlist inválidos."])

        self.click("#confirm-pad")
        self.settle("assign_pad", True, None)
        self.session.wait_for("return document.querySelector('#popup').hidden;")
        assigned = library([dict(SHOW, pads=["PAD-1", "PAD-2", "", "", "", ""])], pad_catalog=PAD_CATALOG)
        self.settle("load_home", True, assigned)
        self.session.wait_for("return document.querySelector('.pad[data-slot=\"2\"]').classList.contains('cyan');")
        self.assertEqual(self.pad(2)["title"], HOSTILE_IMG)
        self.no_injection()

    def test_offline_mode_keeps_pads_playing_but_not_their_settings_or_downloads(self):
        home = library([SHOW], offline_mode=True)
        self.open_workspace(home)
        self.click('[data-pad-settings="1"]')
        shown = self.dialog()
        self.assertEqual((shown["title"], self.run_js("return document.querySelector('#popup p').textContent;")),
                         ("Conéctate para cambiar pads", "La configuración se sincroniza con tu cuenta cuando tengas internet."))
        self.press("Escape")
        self.click('.pad[data-slot="1"] .pad-play')
        self.assertEqual(self.calls("audio_stream_url"), [{"itemId": "PAD-1"}])
        self.click("#download-playlist")
        self.assertEqual(self.dialog()["title"], "Biblioteca offline")
        self.assertTrue(self.run_js("return document.querySelector('#start-download').disabled;"))


class ImportAndOfflineChecks(PageAudioHelpers):
    def test_an_import_shows_its_count_and_refusals_and_runs_once_at_a_time(self):
        self.open_workspace(FULL)
        self.finish_first_sync(FULL)
        self.run_js("window.__injected = false;")
        self.click("#imported-library")
        self.click("#import-in-library")
        self.assertEqual(self.dialog()["title"], "Importar pistas desde la PC")
        # A second press while the import runs does nothing.
        self.press("Escape")
        self.click("#imported-library")
        self.click("#import-in-library")
        self.assertEqual(self.calls("import_local_tracks"), [{}])

        fresh = track("LOCAL-W-" + "c" * 64, HOSTILE_CLOSE, source="windows_local", original_filename=HOSTILE_IMG,
                      local_available=True, audio_url="")
        after = library([SHOW, CLASSICS], imported_tracks=[IMPORTED, OTHER_PC, fresh])
        refusal = f"{HOSTILE_IMG}.mp3: El archivo no es un MP3 válido."
        self.settle("import_local_tracks", True, {"ok": True, "home": after, "imported_count": 2, "errors": [refusal, "b.mp3: x"]})
        self.session.wait_for("return document.querySelector('#popup .preview-error')?.textContent.length > 0;")
        self.assertEqual(self.dialog()["title"], "Pistas importadas · Show")
        self.assertEqual(self.run_js("return document.querySelector('#popup .preview-error').textContent;"),
                         f"2 pistas importadas. {refusal} · b.mp3: x")
        self.assertEqual(self.run_js("return [document.querySelectorAll('.picker-track').length,"
                                     " document.querySelector('#imported-library small').textContent];"), [3, "3/50"])
        self.assertIn("sync_workspace", self.pending())
        self.no_injection()

        # Nothing chosen: back to the picker without a message.
        self.click("#import-in-library")
        self.settle("import_local_tracks", True, {"ok": True, "cancelled": True})
        self.wait_dialog("Pistas importadas · Show")
        self.assertEqual(self.dialog()["errors"], ["", ""])

        self.click("#import-in-library")
        self.settle("import_local_tracks", False, "Ya hay una importación en curso.")
        self.wait_dialog("No pudimos importar")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"), "Ya hay una importación en curso.")

        # One file: the word stays plural. At 50 imports the library is full and nothing is asked.
        many = [track("LOCAL-W-" + f"{i:064x}", f"Pista {i}", source="windows_local", original_filename=f"{i}.mp3",
                      local_available=True, audio_url="") for i in range(50)]
        self.click("#imported-library")
        self.click("#import-in-library")
        self.settle("import_local_tracks", True, {"ok": True, "home": library([SHOW, CLASSICS], imported_tracks=many),
                                                  "imported_count": 1, "errors": []})
        self.session.wait_for("return document.querySelector('#popup .preview-error')?.textContent.length > 0;")
        self.assertEqual(self.run_js("return document.querySelector('#popup .preview-error').textContent;"),
                         "1 pistas importadas.")
        self.click("#import-in-library")
        self.assertEqual(self.dialog()["title"], "Biblioteca completa")
        self.assertEqual(len(self.calls("import_local_tracks")), 4)

    def test_deleting_an_imported_track_returns_to_the_imported_picker(self):
        hostile = track("LOCAL-W-" + "d" * 64, HOSTILE_CLOSE, source="windows_local", original_filename="x.mp3",
                        local_available=True, audio_url="")
        home = library([playlist("PL-1", "Show", [T1, hostile])], imported_tracks=[hostile, OTHER_PC])
        self.open_workspace(home)
        self.finish_first_sync(home)
        self.run_js("window.__injected = false;")
        self.click("#imported-library")
        self.click(f'[data-delete-import="{hostile["id"]}"]')
        self.assertEqual(self.dialog()["title"], "Eliminar pista importada")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"),
                         f"{HOSTILE_CLOSE} se eliminará de tu biblioteca y de todas las playlists donde esté agregada."
                         " El archivo original de tu PC no se eliminará.")
        self.click("#cancel-delete-import")
        self.assertEqual(self.dialog()["title"], "Pistas importadas · Show")

        self.click(f'[data-delete-import="{hostile["id"]}"]')
        self.click("#confirm-delete-import")
        self.assertEqual(self.settle("delete_local_track", False, "No pudimos eliminar la pista."), {"itemId": hostile["id"]})
        self.session.wait_for("return !document.querySelector('#confirm-delete-import').disabled;")
        self.assertEqual(self.dialog()["errors"], ["No pudimos eliminar la pista."])
        self.click("#confirm-delete-import")
        self.settle("delete_local_track", True, {"ok": True, "home": library([playlist("PL-1", "Show", [T1])],
                                                                             imported_tracks=[OTHER_PC])})
        self.wait_dialog("Pistas importadas · Show")
        self.assertEqual(self.run_js("return Array.from(document.querySelectorAll('.picker-track')).map((r) => r.dataset.id);"),
                         [OTHER_PC["id"]])
        self.assertEqual(self.card_ids(), ["TB-1"])
        self.no_injection()

    def test_a_download_shows_its_progress_and_its_result(self):
        self.open("harness.html")
        self.run_js("window.__fakeBridge.forget('offline_status');")
        self.settle("restore_session", True, {"email": "ana@x.pe", "offline": False})
        self.settle("load_home", True, FULL)
        self.wait_for_screen("workspace")
        self.assertEqual(self.settle("offline_status", True, True), {"playlistId": "PL-1"})
        button = ("const b = document.querySelector('#download-playlist');"
                  "return [b.classList.contains('ready'), b.getAttribute('aria-label'), b.title,"
                  " b.querySelector('.icon').classList.contains('ti-check')];")
        self.session.wait_for("return document.querySelector('#download-playlist').classList.contains('ready');")
        self.assertEqual(self.run_js(button), [True, "Playlist descargada",
                                               "Playlist disponible offline. Clic para administrar.", True])
        self.finish_first_sync(FULL)

        self.click("#download-playlist")
        self.assertEqual(self.dialog()["buttons"], ["Cerrar", "Borrar descarga", "Actualizar descarga"])
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"),
                         "Esta playlist está disponible sin conexión.")
        self.emit_progress({"completed": 1, "total": 7})
        self.click("#start-download")
        self.assertIsNone(self.dialog())
        self.assertEqual(self.progress_line(), [False, "Preparando descarga…"])
        self.assertEqual(self.pending().count("download_playlist"), 1)
        self.assertEqual(self.calls("download_playlist"), [{"playlistId": "PL-1"}])

        self.emit_progress({"completed": 0, "total": 7, "item_id": "TB-1"})
        self.assertEqual(self.progress_line(), [False, "Descargando playlist · 0/7 audios"])
        for event in ({"completed": 2, "total": 7, "item_id": "TB-1", "bytes": 2097152, "size": 4194304},
                      {"completed": 3, "total": 7, "item_id": "TB-2", "bytes": 3145728, "size": 4194304},
                      {"completed": 2, "total": 7, "item_id": "TB-1", "bytes": 1048576, "size": 4194304}):
            self.emit_progress(event)
        self.assertEqual(self.progress_line(), [False, "Descargando playlist · 3/7 audios · 5.0 MB recibidos"])
        # The line survives a redraw, and no second download can start.
        self.choose_playlist("PL-T")
        self.assertEqual(self.progress_line(), [False, "Descargando playlist · 3/7 audios · 5.0 MB recibidos"])
        self.settle("offline_status", True, False)
        self.choose_playlist("PL-1")
        self.settle("offline_status", True, True)
        self.session.wait_for("return document.querySelector('#download-playlist').classList.contains('ready');")
        self.click("#download-playlist")
        self.assertTrue(self.run_js("return document.querySelector('#start-download').disabled;"))

        self.settle("download_playlist", True, {"ok": True, "count": 7})
        self.wait_dialog("Playlist lista sin conexión")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"), "7 audios protegidos en esta PC.")
        self.assertEqual(self.progress_line(), [True, ""])
        self.assertEqual(self.settle("offline_status", True, True), {"playlistId": "PL-1"})
        self.emit_progress({"completed": 7, "total": 7})
        self.assertEqual(self.progress_line(), [True, ""])
        self.press("Escape")

        # Removal: a refusal stays in the dialog; success marks the playlist not ready at once.
        self.click("#download-playlist")
        self.click("#remove-download")
        self.assertEqual((self.dialog()["title"], self.run_js("return document.querySelector('#popup p').textContent;")),
                         ("Borrar descarga", "Los audios de Show se quitarán de esta PC. La playlist seguirá en tu cuenta."))
        self.click("#confirm-remove-download")
        self.assertEqual(self.settle("remove_offline_playlist", False, "No pudimos borrar la descarga."), {"playlistId": "PL-1"})
        self.session.wait_for("return !document.querySelector('#confirm-remove-download').disabled;")
        self.assertEqual(self.dialog()["errors"], ["No pudimos borrar la descarga."])
        self.click("#confirm-remove-download")
        self.settle("remove_offline_playlist", True, None)
        self.session.wait_for("return !document.querySelector('#download-playlist').classList.contains('ready');")
        self.assertEqual(self.run_js(button)[:2], [False, "Descargar playlist"])

        # A failed download says why, hides the line and asks the status again.
        self.click("#download-playlist")
        self.assertEqual(self.dialog()["buttons"], ["Cerrar", "Descargar playlist"])
        self.click("#start-download")
        self.settle("download_playlist", False, HOSTILE_IMG)
        self.wait_dialog("No pudimos completar la descarga")
        self.assertEqual(self.run_js("return document.querySelector('#popup p').textContent;"), HOSTILE_IMG)
        self.assertEqual(self.progress_line(), [True, ""])
        self.settle("offline_status", True, False)

    def test_a_status_answer_for_an_earlier_selection_is_dropped(self):
        self.open("harness.html")
        self.run_js("window.__fakeBridge.forget('offline_status');")
        self.settle("restore_session", True, {"email": "ana@x.pe", "offline": False})
        self.settle("load_home", True, FULL)
        self.wait_for_screen("workspace")
        self.choose_playlist("PL-T")
        self.settle("offline_status", True, True)      # for PL-1, now stale
        self.assertFalse(self.run_js("return document.querySelector('#download-playlist').classList.contains('ready');"))
        self.assertEqual(self.settle("offline_status", False, "Sesión expirada."), {"playlistId": "PL-T"})
        self.assertFalse(self.run_js("return document.querySelector('#download-playlist').classList.contains('ready');"))
