"""Sidecars: the JSON file beside a media file (``ep1.mp3`` has ``ep1.json``)
that the scan reads for the episode's title, author, thumbnail and more."""
from __future__ import annotations

import json
from typing import Any, Mapping, Optional

from ._lib import PathArg, check, decode, encode, lib


def read_text(media: PathArg) -> str:
    """The sidecar of media file ``media`` as stored (at most 65535 bytes),
    or "" when there is none or it cannot be read."""
    return decode(lib().feed_sidecar_read(encode(media)))


def read(media: PathArg) -> Optional[dict[str, Any]]:
    """The sidecar of ``media`` as a dict, or None when there is none. A
    sidecar that is not JSON raises json.JSONDecodeError."""
    text = read_text(media)
    return json.loads(text) if text else None


def write(media: PathArg, meta: Mapping[str, Any]) -> None:
    """Writes ``meta`` as the whole sidecar of ``media``, replacing the file
    atomically. Raises podcastfeed.Error when it cannot be written."""
    check(lib().feed_sidecar_write(encode(media), json.dumps(dict(meta)).encode()))
