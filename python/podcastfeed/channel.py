"""The channel settings as a mapping."""
from __future__ import annotations

import json
from collections.abc import Mapping
from typing import Any, Iterator

from ._lib import check, decode, encode, lib


class Channel(Mapping):
    """A live view of the process-wide channel settings: title, description,
    language, author, category, explicit, artwork, lastBuildDate (and more
    keys with the "podcast" profile). Keys iterate in the order they were
    first set. Each read asks the library, so it always shows the current
    settings. There is no per-key delete: :meth:`reset` forgets them all.
    A value that is not valid UTF-8 makes the library show no settings."""

    def _settings(self) -> dict[str, str]:
        return json.loads(decode(lib().feed_channel_json()))

    def __getitem__(self, key: str) -> str:
        return self._settings()[key]

    def __setitem__(self, key: str, value: str) -> None:
        """Stores one setting (at most 4095 bytes); raises podcastfeed.Error
        on an unknown key or a value too long."""
        check(lib().feed_channel_set(encode(key), encode(value)))

    def __iter__(self) -> Iterator[str]:
        return iter(self._settings())

    def __len__(self) -> int:
        return len(self._settings())

    def update(self, other: Any = (), **kw: str) -> None:
        """Stores each setting of ``other`` and ``kw``, in order."""
        for k, v in dict(other, **kw).items():
            self[k] = v

    def reset(self) -> None:
        """Forgets every channel setting."""
        check(lib().feed_channel_reset())

    def __repr__(self) -> str:
        return f"Channel({self._settings()!r})"
