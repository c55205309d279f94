"""The episode table as a sequence of slot views."""
from __future__ import annotations

import json
from collections.abc import Sequence
from typing import Any, Iterator, Union, overload

from ._lib import Error, PathArg, check, decode, encode, last_error, lib

# What feed_episode_field reads; the last seven exist with the "podcast"
# profile only (the library gives "" for them otherwise).
FIELDS = (
    "file", "title", "description", "image", "author", "keywords", "pubDate",
    "url", "guid", "mime", "codec", "episode", "season", "block", "duration",
    "duration_s", "size", "bitrate_kbps",
    "notes", "link", "transcript", "chapters", "episodeType", "explicit", "transcriptType",
)


def _text(value: Any) -> bytes:
    if isinstance(value, bool):
        raise TypeError("an episode field takes text or an integer, not a bool")
    return str(value).encode() if isinstance(value, int) else encode(value)


class Episode:
    """A view of one SLOT of the episode table, not a copy of an episode.

    Reading an attribute (``ep.title``, ``ep.url``, any of FIELDS) asks the
    library for that slot's field now, as text: after a remove or a move,
    the same object shows whichever episode is in its slot. Texts already
    read are copies and never change. Setting an attribute sets the field
    (file, title, description, image, author, keywords, pubDate, guid, url,
    episode, season, block; integers are accepted for the last three);
    a key the library does not take raises podcastfeed.Error.
    ``ep["name"]`` and ``ep["name"] = value`` pass any name through."""

    __slots__ = ("index",)

    def __init__(self, index: int) -> None:
        object.__setattr__(self, "index", index)

    def __getitem__(self, field: str) -> str:
        raw = lib().feed_episode_field(self.index, encode(field))
        if raw is None:
            raise Error(last_error())
        return decode(raw)

    def __setitem__(self, key: str, value: Union[str, int, PathArg]) -> None:
        check(lib().feed_episode_set(self.index, encode(key), _text(value)))

    def __getattr__(self, name: str) -> str:
        if name not in FIELDS:
            raise AttributeError(f"episode has no field {name!r}")
        return self[name]

    def __setattr__(self, name: str, value: Union[str, int, PathArg]) -> None:
        if name == "index":
            raise AttributeError("an episode view keeps its slot")
        self[name] = value

    def fields(self) -> dict[str, str]:
        """Every plain field of the slot, read now, as a dict of texts."""
        return {f: self[f] for f in FIELDS[:18]}

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Episode) and other.index == self.index

    def __hash__(self) -> int:
        return hash(self.index)

    def __repr__(self) -> str:
        return f"<Episode slot {self.index}>"


class Episodes(Sequence):
    """A live view of the process-wide episode table (up to 4096 episodes).
    Indexing gives :class:`Episode` slot views; negative indices count from
    the end as the table is now."""

    def __len__(self) -> int:
        return lib().feed_episode_count()

    def _slot(self, index: int) -> int:
        n = len(self)
        if index < 0:
            index += n
        if not 0 <= index < n:
            raise IndexError(f"episode index out of range (the table has {n})")
        return index

    @overload
    def __getitem__(self, index: int) -> Episode: ...

    @overload
    def __getitem__(self, index: slice) -> list[Episode]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Episode, list[Episode]]:
        if isinstance(index, slice):
            return [Episode(i) for i in range(*index.indices(len(self)))]
        return Episode(self._slot(index))

    def __iter__(self) -> Iterator[Episode]:
        return (Episode(i) for i in range(len(self)))

    def add(self, file: PathArg, **fields: Any) -> Episode:
        """Appends an episode for media file ``file`` (probed for size,
        duration, MIME type, codec and bit rate; a missing file is no
        failure) with optional title, description, image, author, keywords,
        pubDate (texts) and episode, season, block (integers). Returns the
        new slot. Raises podcastfeed.Error when the table is full, or when
        the file name is not UTF-8 (the library takes the episode as JSON;
        a scan takes such names)."""
        name = encode(file)
        try:
            name.decode("utf-8")
        except UnicodeDecodeError:
            # The library reads the episode as JSON, which is UTF-8 only.
            raise Error(f"episodes.add: the file name {decode(name)!r} is not UTF-8; "
                        "scan() its folder, which takes any name") from None
        obj = {"file": decode(name), **fields}
        check(lib().feed_episode_add(json.dumps(obj).encode()))
        return Episode(len(self) - 1)

    def remove(self, index: int) -> None:
        """Removes the episode at ``index``; later episodes move down a slot."""
        check(lib().feed_episode_remove(index))

    def __delitem__(self, index: int) -> None:
        self.remove(self._slot(index))

    def move(self, i: int, j: int) -> None:
        """Moves the episode at ``i`` to ``j``, shifting those between."""
        check(lib().feed_episode_move(i, j))

    def clear(self) -> None:
        """Removes every episode (the channel and URL settings stay)."""
        for i in reversed(range(len(self))):
            self.remove(i)

    def __repr__(self) -> str:
        return f"<Episodes: {len(self)}>"
