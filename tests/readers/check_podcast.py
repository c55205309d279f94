"""Has the command write a podcast feed with show notes, seasons and episode
numbers, an owner and a lock, then reads it with five readers nobody here
wrote (xmllint, podcastparser, feedparser, podcast-partytime, rss-parser)
and compares what each reads with what the folder says.
Usage: check_podcast.py PODCASTFEED WORK_DIR EXAMPLES_DIR NODE_MODULES"""
import json
import os
import shutil
import subprocess
import sys
import uuid

import feedparser
import podcastparser

command, work, examples, node_modules = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
BASE = "https://podcasts.tarnwick.test/show"
THEME = "The Band - Opening Theme (Official Audio)"
RAIN = "Episode 02 - Rain on the Roof [x7Kq9Lm2Pw0]"
WALK = "Episode 03 - Night Walk (LIVE) -"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


for package in ("podcast-partytime", "rss-parser"):
    if not os.path.isdir(os.path.join(node_modules, package)):
        fail("%s is not in %s: run tests/readers/install-node.sh (the test command does)" % (package, node_modules))

# The folder: the examples' media with a rich podcast.json and sidecars.
show = os.path.join(work, "show")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(show)
for name in os.listdir(examples):
    if name.endswith((".mp3", ".m4a")):
        shutil.copy(os.path.join(examples, name), show)
members = {"title": "Field Notes", "description": "Short recordings.", "language": "en", "author": "The Band",
           "category": "Arts > Books", "explicit": False, "artwork": "https://img.tarnwick.test/show.jpg",
           "base_url": BASE, "type": "serial", "owner_name": "Ann Tarn", "owner_email": "ann@tarnwick.test",
           "locked": True}
sidecars = {
    THEME: {"guid": "field-notes-001", "pubDate": "2026-05-04", "season": 1, "episode": 1},
    RAIN: {"guid": "field-notes-002", "pubDate": "2026-05-11", "season": 1, "episode": 2,
           "description": "Rain on the roof & nothing else"},
    WALK: {"guid": "field-notes-003", "pubDate": "2026-05-18", "season": 2, "episode": 3,
           "description": "A walk at night: 3 < 4 & 5", "explicit": True},
}
with open(os.path.join(show, "podcast.json"), "w", encoding="utf-8") as f:
    json.dump(members, f)
for stem, side in sidecars.items():
    with open(os.path.join(show, stem + ".json"), "w", encoding="utf-8") as f:
        json.dump(side, f)
with open(os.path.join(show, WALK + ".md"), "w", encoding="utf-8") as f:
    f.write("Owls *calling*, [a map](https://maps.tarnwick.test/walk).\n")
feed = os.path.join(show, "feed.xml")
subprocess.run([command, "scan", show, "-o", feed, "--order", "oldest"], check=True)

# What every reader should read. The podcast GUID is the UUID version 5 of
# the feed URL without its scheme under the podcast namespace's own UUID.
PODCAST_NS = uuid.UUID("ead4c236-bf58-58c6-a2c6-a6b28d128cb6")
want = {
    "title": "Field Notes", "owner_name": "Ann Tarn", "owner_email": "ann@tarnwick.test",
    "podcast_guid": str(uuid.uuid5(PODCAST_NS, "podcasts.tarnwick.test/show/feed.xml")), "locked": True,
    "items": [
        {"guid": "field-notes-001", "title": "The Band - Opening Theme", "description": None, "notes": None,
         "season": 1, "episode": 1, "explicit": False},
        {"guid": "field-notes-002", "title": "Episode 02 - Rain on the Roof",
         "description": "Rain on the roof & nothing else", "notes": None, "season": 1, "episode": 2,
         "explicit": False},
        {"guid": "field-notes-003", "title": "Episode 03 - Night Walk", "description": "A walk at night: 3 < 4 & 5",
         "notes": '<p>Owls <em>calling</em>, <a href="https://maps.tarnwick.test/walk">a map</a>.</p>\n',
         "season": 2, "episode": 3, "explicit": True},
    ],
}


def xpath(expr):
    out = subprocess.run(["xmllint", "--xpath", "string(" + expr + ")", feed], capture_output=True, text=True)
    # xmllint ends the string with a newline of its own.
    return out.stdout[:-1] if out.returncode == 0 and out.stdout.endswith("\n") else ""


def ns(prefix_uri, name):
    return "*[local-name()='%s' and namespace-uri()='%s']" % (name, prefix_uri)


ITUNES = "http://www.itunes.com/dtds/podcast-1.0.dtd"
PODCAST = "https://podcastindex.org/namespace/1.0"
CONTENT = "http://purl.org/rss/1.0/modules/content/"


def or_none(text, convert=str):
    return convert(text) if text != "" else None


def read_xmllint():
    subprocess.run(["xmllint", "--noout", feed], check=True)
    ch = "/rss/channel/"
    view = {"title": xpath(ch + "title"), "owner_name": xpath(ch + ns(ITUNES, "owner") + "/" + ns(ITUNES, "name")),
            "owner_email": xpath(ch + ns(ITUNES, "owner") + "/" + ns(ITUNES, "email")),
            "podcast_guid": xpath(ch + ns(PODCAST, "guid")), "locked": xpath(ch + ns(PODCAST, "locked")) == "yes",
            "image": or_none(xpath(ch + ns(ITUNES, "image") + "/@href")), "items": []}
    for i in range(1, int(float(xpath("count(/rss/channel/item)"))) + 1):
        it = "/rss/channel/item[%d]/" % i
        view["items"].append({
            "guid": xpath(it + "guid"), "title": xpath(it + "title"),
            "description": or_none(xpath(it + "description")), "notes": or_none(xpath(it + ns(CONTENT, "encoded"))),
            "season": or_none(xpath(it + ns(ITUNES, "season")), int),
            "episode": or_none(xpath(it + ns(ITUNES, "episode")), int),
            "explicit": xpath(it + ns(ITUNES, "explicit")) == "true",
            "image": or_none(xpath(it + ns(ITUNES, "image") + "/@href"))})
    return view


def read_podcastparser():
    # podcastparser reads neither the podcast namespace nor an item's
    # explicit flag.
    with open(feed, "rb") as f:
        pp = podcastparser.parse("file://" + feed, f)
    owner = pp.get("itunes_owner", {})
    return {"title": pp["title"], "owner_name": owner.get("name"), "owner_email": owner.get("email"),
            "image": pp.get("cover_url"),
            "items": [{"guid": e["guid"], "title": e["title"], "description": e["description"] or None,
                       "notes": e.get("description_html") or None, "season": e.get("season") or None,
                       "episode": e.get("number") or None, "image": e.get("episode_art_url") or None}
                      for e in pp["episodes"]]}


def read_feedparser():
    # feedparser keeps podcast:locked's attributes but not its text, and
    # reads itunes:explicit's "true" as unknown.
    fp = feedparser.parse(feed)
    if fp.bozo:
        fail("feedparser: %s" % fp.bozo_exception)
    owner = fp.feed.get("publisher_detail", {})
    items = []
    for e in fp.entries:
        content = e.get("content", [])
        items.append({"guid": e.id, "title": e.title, "description": e.get("summary") or None,
                      "notes": content[0]["value"] if content else None,
                      "season": or_none(e.get("itunes_season", ""), int),
                      "episode": or_none(e.get("itunes_episode", ""), int),
                      "image": e.get("image", {}).get("href")})
    return {"title": fp.feed.title, "owner_name": owner.get("name"), "owner_email": owner.get("email"),
            "podcast_guid": fp.feed.get("podcast_guid"), "image": fp.feed.get("image", {}).get("href"),
            "items": items}


def read_node():
    env = dict(os.environ, NODE_PATH=node_modules)
    out = subprocess.run(["node", os.path.join(here, "read_podcast.js"), feed], capture_output=True, text=True,
                         env=env)
    if out.returncode != 0:
        fail("node readers: " + out.stderr)
    return json.loads(out.stdout)


def compare(want, required):
    views = {"xmllint": read_xmllint(), "podcastparser": read_podcastparser(), "feedparser": read_feedparser()}
    views.update(read_node())
    # partytime reads the show notes as the description when an item has none.
    for item in views["podcast-partytime"]["items"]:
        if item["description"] is not None and item["description"] == item["notes"]:
            item["description"] = None
    # Readers differ on the whitespace around HTML, which means nothing there.
    for view in list(views.values()) + [want]:
        for item in view["items"]:
            if item.get("notes"):
                item["notes"] = item["notes"].strip()
    read_by = {}
    for reader, view in views.items():
        for key, value in view.items():
            if key == "items" or key not in want:
                continue
            read_by.setdefault(key, []).append(reader)
            if value != want[key]:
                fail("%s read the show's %s as %r, not %r" % (reader, key, value, want[key]))
        if len(view["items"]) != len(want["items"]):
            fail("%s read %d items, not %d" % (reader, len(view["items"]), len(want["items"])))
        by_guid = {i["guid"]: i for i in view["items"]}
        for w in want["items"]:
            got = by_guid.get(w["guid"])
            if got is None:
                fail("%s has no item %s" % (reader, w["guid"]))
            for key, value in got.items():
                if key not in w:
                    continue
                read_by.setdefault(key, []).append(reader)
                if value != w[key]:
                    fail("%s read %s of %s as %r, not %r" % (reader, key, w["guid"], value, w[key]))
    for key in required:
        if len(set(read_by.get(key, []))) < 3:
            fail("only %s read %s" % (read_by.get(key), key))
    return ", ".join("%s (%s)" % (k, len(set(v))) for k, v in sorted(read_by.items()))


want["image"] = "https://img.tarnwick.test/show.jpg"
for item in want["items"]:
    item["image"] = None
print("podcast readers ok: " + compare(want, ("description", "notes", "season", "episode", "owner_name",
                                              "owner_email", "podcast_guid", "locked", "image")))

# A folder of tagged files with a cover and no sidecar: the tags' titles and
# numbers, the folder's cover and the embedded covers, written into artwork/.
data = os.path.join(examples, "..", "..", "tests", "data")
show = os.path.join(work, "tagged")
os.makedirs(show)
for name in ("tag_latin1.mp3", "tag.m4a", "tag_v24.mp3"):
    shutil.copy(os.path.join(data, name), show)
shutil.copy(os.path.join(data, "art_1400.jpg"), os.path.join(show, "cover.jpg"))
feed = os.path.join(show, "feed.xml")
subprocess.run([command, "scan", show, "-o", feed, "--base-url", BASE], check=True)
art = {}
for name in os.listdir(os.path.join(show, "artwork")):
    with open(os.path.join(show, "artwork", name), "rb") as f:
        art[f.read()] = BASE + "/artwork/" + name


def embedded(image):
    with open(os.path.join(data, image), "rb") as f:
        return art[f.read()]


guid = lambda name: BASE + "/" + name  # the public URL, with no sidecar to keep another
want = {"image": BASE + "/cover.jpg", "items": [
    {"guid": guid("tag.m4a"), "title": "Garden", "season": 3, "episode": 6, "image": embedded("art_embed.jpg")},
    {"guid": guid("tag_latin1.mp3"), "title": "Café au lait", "season": 2, "episode": 3,
     "image": embedded("art_embed.jpg")},
    {"guid": guid("tag_v24.mp3"), "title": "Night Walk", "season": 2, "episode": 5,
     "image": embedded("art_embed.png")},
]}
print("tagged readers ok: " + compare(want, ("title", "season", "episode", "image")))
