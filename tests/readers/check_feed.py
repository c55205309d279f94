"""Reads a generated feed with xmllint, podcastparser and feedparser, and
compares what each reads with the expected table.
Usage: check_feed.py FEED EXPECTED_JSON"""
import json
import subprocess
import sys

import feedparser
import podcastparser


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check(what, got, want):
    if got != want:
        fail(f"{what}: read {got!r}, expected {want!r}")


def seconds(text):
    parts = [int(p) for p in text.split(":")]
    total = 0
    for p in parts:
        total = total * 60 + p
    return total


feed_path, expected_path = sys.argv[1], sys.argv[2]
want = json.load(open(expected_path, encoding="utf-8"))
subprocess.run(["xmllint", "--noout", feed_path], check=True)

with open(feed_path, "rb") as f:
    pp = podcastparser.parse("file://" + feed_path, f)
check("podcastparser channel title", pp["title"], want["title"])
by_guid = {e["guid"]: e for e in pp["episodes"]}
for w in want["items"]:
    e = by_guid.get(w["guid"])
    if not w["url"]:
        # podcastparser leaves out items that carry no media.
        if e is not None and e["enclosures"]:
            fail(f"podcastparser: item {w['guid']} has an enclosure")
        continue
    if e is None:
        fail(f"podcastparser: no item with guid {w['guid']}")
    check("podcastparser title", e["title"], w["title"])
    enc = e["enclosures"][0]
    check("podcastparser url", enc["url"], w["url"])
    check("podcastparser length", enc["file_size"], w["length"])
    check("podcastparser type", enc["mime_type"], w["type"])
    check("podcastparser duration", e["total_time"], w["seconds"])

fp = feedparser.parse(feed_path)
if fp.bozo:
    fail(f"feedparser: {fp.bozo_exception}")
check("feedparser channel title", fp.feed.title, want["title"])
check("feedparser item count", len(fp.entries), len(want["items"]))
for entry, w in zip(fp.entries, want["items"]):
    check("feedparser title", entry.title, w["title"])
    check("feedparser guid", entry.id, w["guid"])
    encs = entry.get("enclosures", [])
    if not w["url"]:
        check("feedparser enclosures", len(encs), 0)
    else:
        check("feedparser url", encs[0]["href"], w["url"])
        check("feedparser length", int(encs[0]["length"]), w["length"])
        check("feedparser type", encs[0]["type"], w["type"])
    check("feedparser duration", seconds(entry.itunes_duration), w["seconds"])

print(f"readers ok: {len(want['items'])} items read alike by xmllint, podcastparser and feedparser")
