"""The validation report."""
from __future__ import annotations

from typing import Iterator, NamedTuple


class Rule(NamedTuple):
    """One rule's result: its name, whether the feed passes it, and why."""

    name: str
    ok: bool
    detail: str


class Report:
    """The rules in the library's order, each a :class:`Rule`."""

    def __init__(self, rules: list[Rule]) -> None:
        self.rules = rules

    @property
    def ok(self) -> bool:
        """True when every rule passes."""
        return all(r.ok for r in self.rules)

    @property
    def failed(self) -> list[Rule]:
        """The rules the feed does not pass."""
        return [r for r in self.rules if not r.ok]

    def __iter__(self) -> Iterator[Rule]:
        return iter(self.rules)

    def __len__(self) -> int:
        return len(self.rules)

    def __repr__(self) -> str:
        return f"<Report {len(self.rules) - len(self.failed)}/{len(self.rules)} rules passed>"
