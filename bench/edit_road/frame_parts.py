"""Where the frame after "Agregar pistas" spends its time (not a test): in one window on a library of
`--size` tracks, each part of what the add's drawing changes is made alone by script, in turns
with the others, and timed: the style and layout it needs (forced right after the change, in the
same task), then to the next animation frame's callback ("to frame", what held the frame back)
and from that callback to a task posted from it ("frame": what is left of the frame, its paint).
Run as edit_bench.py is:

    xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/edit_road/frame_parts.py \\
        --binary build/src/app/tambolin-test --fake-service build/tests/fake_service \\
        --service-port <the build's test port> [--size 1000] [--turns 5] [--only words]

The parts, each from the workspace at rest (nothing open) unless said:
- "nothing": no change at all (the frame's own floor at this load);
- "close the picker": the picker open and still, its host hidden and emptied (what the drawing
  that shows the new card does to it); "no backdrop": the same without the host's translucent
  backdrop; "close a small dialog": the playlist menu open and still, closed the same way;
- "one card more": a copy of the first card added to the track list; then the same with a style
  in force meanwhile: the cards not clipping their content, square, kept in themselves
  (`contain`), skipped out of view (`content-visibility`), only ten shown, the list contained
  (`contain: strict`), without a scroll bar, a layer of its own; or the list hidden from
  assistive technology;
- "an element more outside the list" / "in a card" and "one card's title changed": changes of
  the same size elsewhere, which do not change the list's own size;
- "one card more, picker closed with it": the add's two changes in the same task.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import (LibraryService, Window, load_average, spread_text,  # noqa: E402
                          temporary_data_home, wait_for_sync_end)

# The changes, installed in the page once (its policy lets no string become script): each is
# run in a task of its own and timed to the next frame's callback and to a task posted from it.
PARTS_SCRIPT = """
const popup = () => document.querySelector('#popup');
window.__frameParts = {
  changes: {
    nothing: () => {},
    close: () => { popup().hidden = true; popup().replaceChildren(); },
    oneCard: () => {
      const list = document.querySelector('.tracks');
      const card = list.querySelector('article.track').cloneNode(true);
      card.setAttribute('data-frame-parts', '');
      list.append(card);
    },
    outside: () => {
      const mark = document.createElement('span');
      mark.setAttribute('data-frame-parts', '');
      mark.textContent = 'marca';
      document.querySelector('.topbar').append(mark);
    },
    inCard: () => {
      const mark = document.createElement('span');
      mark.setAttribute('data-frame-parts', '');
      mark.textContent = 'marca';
      document.querySelector('.tracks article.track .track-info').append(mark);
    },
    retitle: () => {
      const title = document.querySelector('.tracks article.track .track-info strong');
      title.textContent = `${title.textContent} `;
    },
    oneCardAndClose: () => { window.__frameParts.changes.oneCard(); window.__frameParts.changes.close(); },
  },
  undo: () => {
    document.querySelectorAll('[data-frame-parts]').forEach((e) => e.remove());
    document.querySelector('.tracks').removeAttribute('aria-hidden');
  },
  frame: (name, done) => setTimeout(() => {
    const t0 = performance.now();
    window.__frameParts.changes[name]();
    const t1 = performance.now();
    // Style and layout now, so that the frame is left with the painting.
    void document.body.offsetHeight;
    const t2 = performance.now();
    requestAnimationFrame(() => {
      const t3 = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done([t1 - t0, t2 - t1, t3 - t2, performance.now() - t3]);
      channel.port2.postMessage(null);
    });
  }, 0),
};
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--service-port", type=int, required=True)
    parser.add_argument("--size", type=int, default=1000)
    parser.add_argument("--turns", type=int, default=5)
    parser.add_argument("--log-folder", default=os.getcwd())
    parser.add_argument("--only", help="the parts whose names hold one of these words, comma-separated")
    options = parser.parse_args()
    log = options.log_folder
    with LibraryService(options.fake_service, options.service_port, options.size,
                        os.path.join(log, "frame-parts-fake-service.log")) as service, \
            temporary_data_home(options.size) as data_home, \
            Window(options.binary, data_home, os.path.join(log, "frame-parts-driver.log")) as window:
        window.sign_in()
        wait_for_sync_end(service, 0)

        def rest():
            time.sleep(0.4)

        window.js(PARTS_SCRIPT)

        def frame(change):
            rest()
            return window.session.execute_async("window.__frameParts.frame(arguments[0], arguments[1]);", change,
                                                timeout=60)

        def open_picker():
            window.click("#tambolin-library")
            window.wait("return document.querySelectorAll('#popup:not([hidden]) .picker-track').length > 0;")

        def open_menu():
            window.click("#menu")
            window.wait("return !document.querySelector('#popup').hidden;")

        # name: (what opens first, the change timed, what undoes it, a style in force meanwhile)
        parts = {
            "nothing": (None, "nothing", None, None),
            "close the picker": (open_picker, "close", None, None),
            "close the picker, no backdrop": (open_picker, "close", None, ".popup { background: none !important; }"),
            "close a small dialog": (open_menu, "close", None, None),
            "one card more": (None, "oneCard", True, None),
            "one card more, cards not clipped": (None, "oneCard", True,
                                                 ".track { overflow: visible !important; }"),
            "one card more, cards square": (None, "oneCard", True,
                                            ".track, .track * { border-radius: 0 !important; }"),
            "one card more, list contained": (None, "oneCard", True, ".tracks { contain: strict; }"),
            "one card more, no scroll bar": (None, "oneCard", True, ".tracks { scrollbar-width: none; }"),
            "one card more, list a layer of its own": (None, "oneCard", True, ".tracks { will-change: transform; }"),
            "one card more, cards contained": (None, "oneCard", True, ".track { contain: layout paint; }"),
            "one card more, ten cards shown": (None, "oneCard", True,
                                               ".tracks > .track:nth-child(n+11):not([data-frame-parts]) { display: none; }"),
            "one card more, cards out of view skipped": (None, "oneCard", True,
                                                         ".track { content-visibility: auto; contain-intrinsic-size: auto 136px; }"),
            "one card more, list hidden from assistive technology": (
                lambda: window.js("document.querySelector('.tracks').setAttribute('aria-hidden', 'true');"),
                "oneCard", True, None),
            "an element more outside the list": (None, "outside", True, None),
            "an element more in a card": (None, "inCard", True, None),
            "one card's title changed": (None, "retitle", None, None),
            "one card more, picker closed with it": (open_picker, "oneCardAndClose", True, None),
        }
        if options.only:
            words = options.only.split(",")
            parts = {name: part for name, part in parts.items() if any(word in name for word in words)}
        times = {name: [] for name in parts}
        for turn in range(options.turns + 1):
            for name, (before, change, after, style) in parts.items():
                if style:
                    window.js("const s = document.createElement('style'); s.id = 'frame-parts-style';"
                              "s.textContent = arguments[0]; document.head.append(s);", style)
                if before:
                    before()
                result = frame(change)
                if after:
                    window.js("window.__frameParts.undo();")
                if style:
                    window.js("document.querySelector('#frame-parts-style').remove();")
                if turn > 0:
                    times[name].append(result)
            print(f"  turn {turn}/{options.turns} (load {load_average()})", flush=True)
        print(f"{options.size} tracks, ms (load average now {load_average()}):")
        for name, results in times.items():
            print(f"  {name}")
            print(f"    style and layout {spread_text([r[1] for r in results])}")
            print(f"    to frame {spread_text([r[2] for r in results])}")
            print(f"    frame    {spread_text([r[3] for r in results])}")


if __name__ == "__main__":
    main()
