"""The shared library loaded through ctypes, each exported function declared
once with its argument and result types.

The library is found on first use, not at import, so that ``python -m
podcastfeed`` and a program that sets ``PODCASTFEED_LIBRARY`` late both work:
the file that ``PODCASTFEED_LIBRARY`` names, else the installed
``libtarnwick-podcastfeed.so.0``.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Optional, Union

SONAME = "libtarnwick-podcastfeed.so.0"

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_c_int = ctypes.c_int
_c_str = ctypes.c_char_p

# Every function of podcastfeed.h: name, argument types, result type. A
# const char * result is c_char_p, which ctypes copies into bytes at once, so
# nothing keeps a pointer into the library's buffers.
FUNCTIONS: dict[str, tuple[tuple[type, ...], type]] = {
    "feed_option_set": ((_c_str, _c_str), _c_int),
    "feed_last_error": ((), _c_str),
    "feed_channel_set": ((_c_str, _c_str), _c_int),
    "feed_channel_json": ((), _c_str),
    "feed_channel_reset": ((), _c_int),
    "feed_episode_count": ((), _c_int),
    "feed_episode_field": ((_c_int, _c_str), _c_str),
    "feed_episode_add": ((_c_str,), _c_int),
    "feed_episode_set": ((_c_int, _c_str, _c_str), _c_int),
    "feed_episode_remove": ((_c_int,), _c_int),
    "feed_episode_move": ((_c_int, _c_int), _c_int),
    "feed_url_base": ((_c_str, _c_str), _c_int),
    "feed_url_override": ((_c_str, _c_str), _c_int),
    "media_probe": ((_c_str,), _c_str),
    "feed_generate": ((), _c_str),
    "feed_generate_to": ((_c_str,), _c_int),
    "feed_stats_json": ((), _c_str),
    "feed_episode_scan": ((_c_str, _c_str), _c_int),
    "feed_sidecar_write": ((_c_str, _c_str), _c_int),
    "feed_sidecar_read": ((_c_str,), _c_str),
    "feed_validate": ((), _c_int),
    "feed_validate_report_json": ((), _c_str),
    "feed_diff": ((_c_str,), _c_str),
}


class Error(Exception):
    """A failure reported by the library, carrying its last-error text."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


_lib: Optional[ctypes.CDLL] = None


def _open() -> ctypes.CDLL:
    named = os.environ.get("PODCASTFEED_LIBRARY")
    if named:
        try:
            return ctypes.CDLL(named)
        except OSError as e:
            raise ImportError(f"podcastfeed: cannot load PODCASTFEED_LIBRARY={named}: {e}") from e
    tried = []
    for name in (ctypes.util.find_library("tarnwick-podcastfeed"), SONAME):
        if not name or name in tried:
            continue
        tried.append(name)
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    raise ImportError(
        f"podcastfeed: cannot load {SONAME}: install the library (and run ldconfig), "
        "or name the file in PODCASTFEED_LIBRARY")


def lib() -> ctypes.CDLL:
    """The loaded library with every function declared; loaded on first call."""
    global _lib
    if _lib is None:
        handle = _open()
        for name, (args, res) in FUNCTIONS.items():
            fn = getattr(handle, name)
            fn.argtypes = list(args)
            fn.restype = res
        _lib = handle
    return _lib


def encode(text: PathArg) -> bytes:
    """A path or text as the library's bytes: UTF-8, with the lone surrogates
    of undecodable bytes turned back into those bytes; bytes pass unchanged."""
    text = os.fspath(text)
    if isinstance(text, bytes):
        return text
    return text.encode("utf-8", "surrogateescape")


def decode(raw: bytes) -> str:
    """The library's bytes as text; bytes that are not UTF-8 become lone
    surrogates, so that :func:`encode` gives them back."""
    return raw.decode("utf-8", "surrogateescape")


def last_error() -> str:
    """The last-error text: the message of the most recent failure, or ""."""
    return decode(lib().feed_last_error())


def check(status: int) -> int:
    """Raises :class:`Error` with the last-error text when status is -1."""
    if status == -1:
        raise Error(last_error())
    return status
