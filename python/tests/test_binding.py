"""The declarations against the public header, and the face over them."""
import ctypes
import re

import pytest

import podcastfeed
from podcastfeed import _lib
from conftest import DATA, ROOT

C_TYPES = {"int": ctypes.c_int, "const char *": ctypes.c_char_p}


def header_declarations():
    text = (ROOT / "include" / "podcastfeed.h").read_text()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    decls = {}
    for res, name, args in re.findall(r"^(int|const char \*)\s*(\w+)\(([^)]*)\)", text, re.M):
        types = []
        for a in args.split(","):
            a = a.strip()
            if a == "void":
                continue
            types.append(C_TYPES["const char *" if a.startswith("const char *") else a.split()[0]])
        decls[name] = (tuple(types), C_TYPES[res.strip()])
    return decls


def test_every_function_is_declared_as_the_header_declares_it():
    decls = header_declarations()
    assert len(decls) == 23
    assert _lib.FUNCTIONS == decls
    lib = _lib.lib()
    for name, (args, res) in decls.items():
        fn = getattr(lib, name)
        assert fn.argtypes == list(args), name
        assert fn.restype is res, name


def test_probe_reads_a_real_encoders_file():
    got = podcastfeed.probe(DATA / "cbr128_44k.mp3")
    assert got == {"duration_s": 3, "size": (DATA / "cbr128_44k.mp3").stat().st_size,
                   "mime": "audio/mpeg", "bitrate_kbps": 128, "codec": "mp3"}


def test_channel_is_a_mapping_in_the_order_keys_were_first_set():
    ch = podcastfeed.channel
    assert len(ch) == 0 and dict(ch) == {}
    ch["title"] = "Field Recordings"
    ch["language"] = "de"
    ch["title"] = "Rain"
    assert list(ch) == ["title", "language"]
    assert ch["title"] == "Rain" and ch.get("author") is None and len(ch) == 2
    with pytest.raises(KeyError):
        ch["author"]
    ch.update(author="Ann")
    assert dict(ch) == {"title": "Rain", "language": "de", "author": "Ann"}
    ch.reset()
    assert dict(ch) == {}


def add_three():
    for n in range(3):
        podcastfeed.episodes.add(f"/srv/pod/ep{n}.mp3", title=f"Episode {n}", season=2)
    return podcastfeed.episodes


def test_fields_read_after_a_set_a_remove_and_a_move_show_the_slot_now():
    eps = add_three()
    first = eps[0]
    before = first.title
    first.title = "Renamed"
    first.episode = 7
    assert (first.title, first.episode, first.season) == ("Renamed", "7", "2")
    assert before == "Episode 0"  # a text read is a copy
    eps.remove(0)
    assert len(eps) == 2
    assert (first.title, first.file) == ("Episode 1", "/srv/pod/ep1.mp3")
    eps.move(0, 1)
    assert [e.title for e in eps] == ["Episode 2", "Episode 1"]
    assert first.title == "Episode 2"
    last = eps[-1]
    del eps[0]
    with pytest.raises(podcastfeed.Error, match="index 1 out of range"):
        last.title


def test_episode_url_and_guid_derive_from_the_base_url():
    podcastfeed.url_base("https://media.test/pod", "/srv/pod")
    ep = podcastfeed.episodes.add("/srv/pod/ep1.mp3")
    assert ep.url == "https://media.test/pod/ep1.mp3"
    podcastfeed.url_override("ep1.mp3", "https://cdn.test/one.mp3")
    assert ep.url == "https://cdn.test/one.mp3"
    with pytest.raises(AttributeError):
        ep.titel


def test_paths_that_are_not_utf8_round_trip(tmp_path):
    raw = bytes(tmp_path) + b"/caf\xe9.mp3"
    with open(raw, "wb") as f:
        f.write((DATA / "cbr128_44k.mp3").read_bytes())
    as_text = raw.decode("utf-8", "surrogateescape")
    assert podcastfeed.probe(raw)["mime"] == "audio/mpeg"
    assert podcastfeed.probe(as_text)["duration_s"] == 3
    podcastfeed.scan(bytes(tmp_path), base_url="https://media.test/pod")
    ep = podcastfeed.episodes[0]
    assert ep.file == as_text and ep.size == str((DATA / "cbr128_44k.mp3").stat().st_size)
    assert podcastfeed.probe(ep.file)["size"] == int(ep.size)
    ep.file = raw + b".old"
    assert ep.file.encode("utf-8", "surrogateescape") == raw + b".old"
    with pytest.raises(podcastfeed.Error, match="is not UTF-8"):
        podcastfeed.episodes.add(raw)
    assert len(podcastfeed.episodes) == 1


def test_options_change_what_the_table_takes():
    ep = podcastfeed.episodes.add("/srv/pod/ep1.mp3")
    with pytest.raises(podcastfeed.Error, match="unknown key 'episodeType'"):
        ep.episodeType = "bonus"
    podcastfeed.option("profile", "podcast")
    ep.episodeType = "bonus"
    assert ep.episodeType == "bonus"
    with pytest.raises(podcastfeed.Error, match="'episodeType' takes full, trailer or bonus"):
        ep.episodeType = "extra"


def test_sidecars_round_trip_and_the_scan_reads_them(media):
    mp3 = media / "cbr128_44k.mp3"
    assert podcastfeed.sidecar.read(mp3) is None
    podcastfeed.sidecar.write(mp3, {"author": "Ann", "thumbnail": "https://media.test/a.jpg"})
    assert (media / "cbr128_44k.json").exists()
    assert podcastfeed.sidecar.read(mp3) == {"author": "Ann", "thumbnail": "https://media.test/a.jpg"}
    podcastfeed.scan(media, base_url="https://media.test/pod")
    by_file = {e.file: e for e in podcastfeed.episodes}
    assert by_file[str(mp3)].author == "Ann"
    assert by_file[str(mp3)].image == "https://media.test/a.jpg"


def full_table():
    for n in range(4096):
        podcastfeed.episodes.add(f"/nowhere/ep{n}.mp3")
    podcastfeed.episodes.add("/nowhere/one-more.mp3")


ERRORS = [
    ("a bad channel key", lambda: podcastfeed.channel.__setitem__("titel", "x"),
     "feed_channel_set: unknown key 'titel'"),
    ("a channel value too long", lambda: podcastfeed.channel.__setitem__("title", "x" * 4096),
     "feed_channel_set: value too long for 'title'"),
    ("a field the table does not set",
     lambda: setattr(podcastfeed.episodes.add("/srv/pod/a.mp3"), "mime", "audio/mpeg"),
     "feed_episode_set: unknown key 'mime'"),
    ("a full table", full_table, "feed_episode_add: too many episodes"),
    ("a write to a missing folder", lambda: podcastfeed.write("/nonexistent-dir/feed.xml"),
     "feed_generate_to: cannot open /nonexistent-dir/feed.xml for write"),
    ("a sidecar in a missing folder", lambda: podcastfeed.sidecar.write("/nonexistent-dir/a.mp3", {}),
     "feed_sidecar_write: cannot write /nonexistent-dir/a.json"),
    ("a missing media file", lambda: podcastfeed.probe("/nonexistent-dir/a.mp3"),
     "media_probe(/nonexistent-dir/a.mp3)"),
    ("a folder that is not there", lambda: podcastfeed.scan("/nonexistent-dir"),
     "feed_episode_scan: cannot open dir /nonexistent-dir"),
    ("a folder path too long", lambda: podcastfeed.scan("/" + "d" * 2100), "feed_episode_scan"),
    ("a remove of no episode", lambda: podcastfeed.episodes.remove(0), "feed_episode_remove: bad index 0"),
    ("a move of no episode", lambda: podcastfeed.episodes.move(0, 1), "feed_episode_move: bad index"),
    ("a read of no episode", lambda: podcastfeed.Episode(3).title, "feed_episode_field: index 3 out of range"),
    ("an empty base URL", lambda: podcastfeed.url_base(""), "feed_url_base"),
    ("an unknown option", lambda: podcastfeed.option("colour", "red"), "feed_option_set: unknown option 'colour'"),
    ("a diff with no feed file", lambda: podcastfeed.diff("/nonexistent-dir/feed.xml"),
     "feed_diff: cannot open /nonexistent-dir/feed.xml"),
]


@pytest.mark.parametrize("what,call,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_library_failures_raise_error_with_the_last_error_text(what, call, message):
    with pytest.raises(podcastfeed.Error) as info:
        call()
    assert message in info.value.message
    assert str(info.value) == info.value.message == podcastfeed.last_error()


def test_a_full_table_keeps_its_4096_episodes():
    with pytest.raises(podcastfeed.Error):
        full_table()
    assert len(podcastfeed.episodes) == 4096
    assert podcastfeed.episodes[-1].file == "/nowhere/ep4095.mp3"
