"""Home views and tracks the page-only checks draw the workspace from."""

HOME = {
    "display_name": "Ana <i>Pérez</i>",
    "email": "ana@x.pe",
    "playlists": [],
    "library_tracks": [],
    "imported_tracks": [],
    "pad_catalog": [],
    "offline_mode": False,
}


HOSTILE_IMG = '<img src=x onerror="window.__injected = true">'
HOSTILE_CLOSE = '"><b class="injected">x</b>'


def track(track_id, title, **extra):
    base = {"id": track_id, "title": title, "artist": f"Artista {track_id}", "genre": "Cumbia",
            "duration_seconds": 185, "cover_url": "", "lyrics": "", "source": "tambolin",
            "audio_url": f"https://127.0.0.1:9/{track_id}.mp3", "can_add_to_playlist": True}
    base.update(extra)
    return base


T1, T2, T3, T4 = (track("TB-1", "Uno"), track("TB-2", "Dos"), track("TB-3", "Tres"), track("TB-4", "Cuatro"))
IMPORTED = track("LOCAL-W-" + "a" * 64, "Ensayo", source="windows_local", original_filename="ensayo.mp3",
                 local_available=True, audio_url="")
OTHER_PC = track("LOCAL-W-" + "b" * 64, "Grabado en otra PC", source="windows_local",
                 original_filename="otra.mp3", local_available=False, can_add_to_playlist=False, audio_url="")


def playlist(playlist_id, name, tracks, kind="custom"):
    return {"id": playlist_id, "name": name, "type": kind, "tracks": tracks,
            "pads": ["PAD-1", "", "PAD-9", "", "", ""]}


def library(playlists, **extra):
    home = dict(HOME, playlists=playlists, library_tracks=[T1, T2, T3, T4], imported_tracks=[IMPORTED, OTHER_PC],
                pad_catalog=[{"id": "PAD-1", "title": "Entrada", "type": "intro"}])
    home.update(extra)
    return home


SHOW = playlist("PL-1", "Show", [T1, T2, T3])
CLASSICS = playlist("PL-T", "Clásicos", [T4], kind="tambolin")
FULL = library([SHOW, CLASSICS])
