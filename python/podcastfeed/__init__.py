"""Podcast feeds from Python, through the tarnwick-podcastfeed shared library.

The library keeps ONE feed per process: one channel, one table of up to 4096
episodes and the URL settings, in process-wide memory. Every function and
object here works on that one feed; :data:`channel` and :data:`episodes` are
views of it, not copies, and two threads must not call into it at once.

Failures of the library raise :class:`Error`, carrying its last-error text.
Paths may be str, bytes or path objects; str paths are passed as UTF-8 with
undecodable bytes kept (surrogateescape), so that any file name round-trips.
"""
from __future__ import annotations

import json
from typing import Any, Optional

from . import sidecar
from ._lib import Error, PathArg, check, decode, encode, last_error, lib
from .channel import Channel
from .episodes import Episode, Episodes
from .report import Report, Rule

__all__ = [
    "Error", "Channel", "Episode", "Episodes", "Report", "Rule",
    "channel", "episodes", "sidecar",
    "option", "probe", "scan", "url_base", "url_override",
    "generate", "write", "validate", "diff", "stats", "last_error",
]

channel = Channel()
"""The process-wide channel settings, as a mapping."""

episodes = Episodes()
"""The process-wide episode table, as a sequence of slot views."""


def option(name: str, value: str) -> None:
    """Sets a library option: ``profile`` ("plain" or "podcast") or ``media``
    ("strict" or "tolerant"). Raises :class:`Error` on an unknown option or
    a value it does not take."""
    check(lib().feed_option_set(encode(name), encode(value)))


def probe(path: PathArg) -> dict[str, Any]:
    """Measures one media file and returns its duration_s, size, mime,
    bitrate_kbps and codec. Raises :class:`Error` when the file cannot be
    read or is not media the library knows; the error's ``result`` holds the
    library's answer (its "error" and "size")."""
    result = json.loads(decode(lib().media_probe(encode(path))))
    if "error" in result:
        err = Error(last_error() or str(result["error"]))
        err.result = result  # type: ignore[attr-defined]
        raise err
    return result


def _config_value(value: Any) -> Any:
    if isinstance(value, (str, bool, int, float)) or value is None:
        return value
    return decode(encode(value))  # a path object or bytes path


def scan(folder: PathArg, **config: Any) -> None:
    """Replaces the whole feed (channel, episodes, URL settings) with the media
    files (.m4a .mp3 .mp4) of ``folder``, in name order. ``config`` takes the
    library's scan configuration: playlist_name, base_url, local_root,
    skip_hidden, probe_cache (a file that keeps probe results between scans).
    Raises :class:`Error` on a bad configuration or a folder that cannot be
    opened."""
    cfg = json.dumps({k: _config_value(v) for k, v in config.items()}) if config else None
    check(lib().feed_episode_scan(encode(folder), cfg.encode() if cfg else None))


def url_base(base: str, local_root: Optional[PathArg] = None) -> None:
    """Sets the public base URL and the local folder that it publishes (None:
    no local root). Enclosure URLs and GUIDs are derived from them."""
    check(lib().feed_url_base(encode(base), None if local_root is None else encode(local_root)))


def url_override(match: PathArg, url: str) -> None:
    """Gives episodes whose file is ``match`` (a full path or a base name) the
    fixed URL ``url``; the earliest matching override wins. Overrides stay
    until a scan replaces the URL settings."""
    check(lib().feed_url_override(encode(match), encode(url)))


def generate() -> str:
    """Returns the RSS document of the channel and the episodes."""
    doc = lib().feed_generate()
    if not doc:
        raise Error(last_error())
    return decode(doc)


def write(path: PathArg) -> None:
    """Writes the RSS document to ``path``, replacing the file only once the
    new document is complete on disk. Raises :class:`Error` when it cannot
    be written ("cannot open ... for write", "short write", "cannot
    replace")."""
    check(lib().feed_generate_to(encode(path)))


def validate() -> Report:
    """Generates the feed and checks it against the library's rules; the
    report lists each rule with ok and detail, and is ``ok`` when all pass.
    Raises :class:`Error` when no feed can be generated."""
    check(lib().feed_validate())
    rows = json.loads(decode(lib().feed_validate_report_json()))
    return Report([Rule(r["rule"], bool(r["ok"]), r["detail"]) for r in rows])


def diff(path: PathArg) -> dict[str, Any]:
    """Compares the episodes with the published feed file at ``path`` and
    returns the counts added, removed, changed and unchanged, and
    newest_pubDate. Items are matched with episodes by GUID."""
    text = lib().feed_diff(encode(path))
    if not text:
        raise Error(last_error())
    return json.loads(decode(text))


def stats() -> dict[str, Any]:
    """Returns episodes, total_bytes, newest_pubDate, feed_type and title."""
    return json.loads(decode(lib().feed_stats_json()))
