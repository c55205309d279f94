// Reads a podcast feed with podcast-partytime and rss-parser and prints, for
// each, what it read of the show and its items as one JSON object.
// Usage: node read_podcast.js FEED
"use strict";
const fs = require("fs");
const { parseFeed } = require("podcast-partytime");
const Parser = require("rss-parser");

const int = (v) => (v === undefined || v === null || v === "" ? null : Number(v));

function partytime(xml) {
  const f = parseFeed(xml, { allowMissingGuid: false });
  return {
    title: f.title,
    owner_name: f.owner ? f.owner.name : null,
    owner_email: f.owner ? f.owner.email : null,
    podcast_guid: f.guid || null,
    locked: f.locked === undefined ? null : f.locked,
    image: f.itunesImage || (f.image && f.image.url) || null,
    items: f.items.map((e) => ({
      guid: e.guid,
      title: e.title,
      description: e.description || null,
      notes: e.content || null,
      season: int(e.itunesSeason),
      episode: int(e.itunesEpisode),
      explicit: e.explicit,
      image: e.itunesImage || e.image || null,
    })),
  };
}

async function rssParser(xml) {
  const parser = new Parser({
    customFields: { feed: ["podcast:guid", "podcast:locked"], item: ["content:encoded", "description"] },
  });
  const f = await parser.parseString(xml);
  const text = (v) => (v && typeof v === "object" ? v._ : v);
  const owner = f.itunes && f.itunes.owner ? f.itunes.owner : {};
  return {
    title: f.title,
    owner_name: owner.name || null,
    owner_email: owner.email || null,
    podcast_guid: f["podcast:guid"] || null,
    locked: f["podcast:locked"] === undefined ? null : text(f["podcast:locked"]) === "yes",
    image: (f.itunes && f.itunes.image) || null,
    items: f.items.map((e) => ({
      guid: e.guid,
      title: e.title,
      description: e.description || null,
      notes: e["content:encoded"] || null,
      season: int(e.itunes && e.itunes.season),
      episode: int(e.itunes && e.itunes.episode),
      explicit: e.itunes ? e.itunes.explicit === "true" || e.itunes.explicit === "yes" : null,
      image: (e.itunes && e.itunes.image) || null,
    })),
  };
}

(async () => {
  const xml = fs.readFileSync(process.argv[2], "utf8");
  process.stdout.write(JSON.stringify({ "podcast-partytime": partytime(xml), "rss-parser": await rssParser(xml) }));
})().catch((err) => {
  process.stderr.write(String(err && err.stack ? err.stack : err) + "\n");
  process.exit(1);
});
