// Times the npm feed writers on the feed bench_feed generates: 4096 items with
// a title, enclosure, GUID, date and duration each. Generation only, in
// process, median of the runs. Usage: node write_feed.mjs NODE_MODULES_DIR
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const modules = process.argv[2];
const require = createRequire(path.join(modules, 'x.js'));
const { Podcast } = require('podcast');
const { Feed } = await import(pathToFileURL(require.resolve('feed')).href);

const N = 4096, RUNS = 15;
const items = [];
for (let i = 0; i < N; i++) {
  items.push({
    title: `Episode ${i}: "Rain" & <Thunder>`,
    url: `https://media.example.org/pod/season-1/episode%20${String(i).padStart(4, '0')}%20%26%20friends.mp3`,
    guid: `/srv/pod/season-1/episode ${String(i).padStart(4, '0')} & friends.mp3`,
    date: new Date(Date.UTC(2026, 5, 1, 10, 0, 0)),
    size: 12345678,
    duration: 3725,
  });
}

function median(xs) { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; }
function time(build) {
  const ms = [];
  let bytes = 0;
  for (let r = 0; r < RUNS; r++) {
    const t0 = process.hrtime.bigint();
    const xml = build();
    ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
    bytes = xml.length;
  }
  return { ms: median(ms), bytes };
}

const podcast = time(() => {
  const f = new Podcast({ title: 'Pod', feedUrl: 'https://media.example.org/pod/feed.xml', siteUrl: 'https://media.example.org/pod',
    description: 'Personal audio playlist', language: 'en', author: 'My Music', itunesExplicit: false,
    itunesCategory: [{ text: 'Music' }], itunesImage: 'https://media.example.org/art.jpg' });
  for (const it of items)
    f.addItem({ title: it.title, guid: it.guid, date: it.date, enclosure: { url: it.url, size: it.size, type: 'audio/mpeg' },
      itunesDuration: it.duration, itunesExplicit: false });
  return f.buildXml();
});
const feed = time(() => {
  const f = new Feed({ title: 'Pod', id: 'https://media.example.org/pod', link: 'https://media.example.org/pod',
    description: 'Personal audio playlist', language: 'en', copyright: '', updated: new Date(Date.UTC(2026, 5, 1)) });
  for (const it of items)
    f.addItem({ title: it.title, id: it.guid, link: it.url, date: it.date, enclosure: { url: it.url, length: it.size, type: 'audio/mpeg' } });
  return f.rss2();
});
console.log(JSON.stringify({ podcast, feed }));
