// What the media files say of themselves: tags read with TagLib into the
// episodes below the sidecars, embedded covers written once into artwork/,
// images beside the media and the folder's cover, and init's show texts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../cli/heap_room.h"
#include "../cli/progress.h"
#include "../cli/tags.h"
#include "cli_support.h"

namespace {

const std::string HOST = "https://pod.tarnwick.test/show";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The item of the feed whose enclosure names `file`.
std::string item_of(const std::string &doc, const std::string &file) {
  const std::size_t at = doc.find(quoted(file) + "\"");
  if (at == std::string::npos) return "";
  const std::size_t start = doc.rfind("<item>", at);
  return doc.substr(start, doc.find("</item>", at) - start);
}

std::vector<std::string> scan_args(const std::string &dir, const std::string &feed,
                                   std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"scan", dir, "--base-url", HOST, "-o", feed, "--force"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

// Each fixture's tags, as the items carry them: title, artist as author,
// comment as description, track as episode, disc as season, a full date
// as the publication date (a bare year is none), the cover as the image.
TEST(CliTags, TagsBecomeTheEpisodesMembers) {
  temp_dir root;
  const std::string dir = root / "show", feed = root / "feed.xml";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  struct Case {
    const char *file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"tag_latin1.mp3",
       {"<title>Café au lait</title>", "<itunes:author>Renée</itunes:author>",
        "<description>Recorded in the café</description>", "<itunes:episode>3</itunes:episode>",
        "<itunes:season>2</itunes:season>", "<pubDate>Mon, 04 May 2026 00:00:00 GMT</pubDate>", "/artwork/"}},
      {"tag_utf16.mp3",
       {"<title>Rain 雨の音</title>", "<itunes:author>Ann Tarn</itunes:author>",
        "<description>Rain &amp; roof</description>", "<itunes:episode>4</itunes:episode>",
        "<itunes:season>1</itunes:season>"}},
      {"tag_v24.mp3",
       {"<title>Night Walk</title>", "<description>Owls</description>", "<itunes:season>2</itunes:season>",
        "<pubDate>Mon, 18 May 2026 00:00:00 GMT</pubDate>", ".png\" />"}},
      {"tag_v22.mp3", {"<title>Old tagger</title>"}},
      {"tag.m4a",
       {"<title>Garden</title>", "<itunes:author>Bo Tarn</itunes:author>", "<description>Birds</description>",
        "<itunes:episode>6</itunes:episode>", "<itunes:season>3</itunes:season>",
        "<pubDate>Mon, 25 May 2026 00:00:00 GMT</pubDate>", ".jpg\" />"}},
      {"tag_info.wav",
       {"<title>Kitchen</title>", "<itunes:author>Cy Tarn</itunes:author>", "<description>Kettle</description>",
        "<pubDate>Mon, 01 Jun 2026 00:00:00 GMT</pubDate>"}},
  };
  for (const Case &c : cases) write_file(dir + "/" + c.file, read_file(data(c.file)));
  const result r = run(scan_args(dir, feed));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string doc = read_file(feed);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string item = item_of(doc, c.file);
    ASSERT_FALSE(item.empty()) << doc;
    for (const std::string &line : c.lines) EXPECT_TRUE(has(item, line)) << line << "\n" << item;
  }
  // A bare year is no date: that item keeps the file's time.
  EXPECT_FALSE(has(item_of(doc, "tag_utf16.mp3"), "2026 00:00:00"));
  // --no-tags: the file names' titles, and no members from the tags.
  ASSERT_EQ(run(scan_args(dir, feed, {"--no-tags"})).code, 0);
  const std::string plain = read_file(feed);
  EXPECT_TRUE(has(item_of(plain, "tag.m4a"), "<title>tag</title>")) << plain;
  EXPECT_FALSE(has(plain, "<itunes:season>"));
}

// A rescan takes an unchanged file's tags from the tag cache beside the
// probe cache, and reads a changed file's tags again.
TEST(CliTags, UnchangedFilesTagsComeFromTheCache) {
  temp_dir root;
  const std::string dir = root / "show", feed = root / "feed.xml", cache = root / "probes";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/a.mp3", read_file(data("tag_v22.mp3")));
  write_file(dir + "/b.mp3", read_file(data("cbr128_44k.mp3")));  // no tags: kept as such
  // Files this new are not trusted to a cache; give them their two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", cache})).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<title>Old tagger</title>"));
  std::string kept = read_file(cache + ".tags");
  const std::size_t at = kept.find("Old tagger");
  ASSERT_NE(at, std::string::npos) << kept;
  // The kept title, edited, is what the rescan shows: the file was not read.
  write_file(cache + ".tags", kept.replace(at, 3, "Kept"));
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", cache})).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<title>Kept tagger</title>"));
  // A rescan that read nothing leaves the cache as it found it, the
  // untagged file's entry and whether its cover was looked for included.
  EXPECT_EQ(read_file(cache + ".tags"), kept);
  EXPECT_TRUE(has(kept, "b.mp3\":{\"id\":")) << kept;
  // A cache of another version is not read: the file's own tags again.
  const std::size_t version = kept.find("\"version\":2");
  ASSERT_NE(version, std::string::npos) << kept;
  write_file(cache + ".tags", kept.replace(version, 11, "\"version\":1"));
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", cache})).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<title>Old tagger</title>"));
  write_file(dir + "/a.mp3", read_file(data("tag_v24.mp3")));
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", cache})).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<title>Night Walk</title>"));
  // A file of another kind where the cache would be is never written over,
  // as the probe cache never writes over a file that is not one.
  const std::string other = root / "notes", mine = "my own list of tags\n";
  write_file(other + ".tags", mine);
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", other})).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<title>Night Walk</title>"));
  EXPECT_EQ(read_file(other + ".tags"), mine);
}

// A cache file out of path order, or naming a path twice, is read as well:
// each path's first entry is the one taken, and a rescan that read nothing
// leaves the file as it was.
TEST(CliTags, ACacheFileOutOfOrderIsRead) {
  temp_dir root;
  const std::string dir = root / "show", feed = root / "feed.xml", cache = root / "probes";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/a.mp3", read_file(data("tag_v22.mp3")));
  write_file(dir + "/b.mp3", read_file(data("cbr128_44k.mp3")));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", cache})).code, 0);
  const std::string kept = read_file(cache + ".tags"), files = "\"files\":{";
  // {"version":2,"files":{"A":{...},"B":{...}}}: its two flat entries.
  const std::size_t from = kept.find(files) + files.size(), split = kept.find("},\"", from) + 1;
  ASSERT_NE(kept.find(files), std::string::npos) << kept;
  ASSERT_LT(split, kept.size()) << kept;
  const std::string a = kept.substr(from, split - from), b = kept.substr(split + 1, kept.size() - split - 3);
  ASSERT_NE(a.find("a.mp3"), std::string::npos) << kept;
  ASSERT_NE(b.find("b.mp3"), std::string::npos) << kept;
  std::string first = a, second = a;
  first.replace(first.find("Old"), 3, "First");
  second.replace(second.find("Old"), 3, "Second");
  const std::string shuffled = kept.substr(0, from) + b + "," + first + "," + second + "}}";
  write_file(cache + ".tags", shuffled);
  ASSERT_EQ(run(scan_args(dir, feed, {"--cache", cache})).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<title>First tagger</title>"));
  EXPECT_EQ(read_file(cache + ".tags"), shuffled);
}

// The sidecar wins over the tags, and the tags over the file name.
TEST(CliTags, SidecarOverTagsOverTheName) {
  temp_dir root;
  const std::string dir = root / "show", feed = root / "feed.xml";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/a.m4a", read_file(data("tag.m4a")));
  write_file(dir + "/b.m4a", read_file(data("tag.m4a")));
  write_file(dir + "/c.m4a", read_file(data("aac_faststart.m4a")));  // no tags
  write_file(dir + "/a.json", R"({"title":"From the sidecar","season":9,"pubDate":"2026-07-01","author":"Side"})");
  ASSERT_EQ(run(scan_args(dir, feed)).code, 0);
  const std::string doc = read_file(feed), a = item_of(doc, "a.m4a");
  for (const char *line : {"<title>From the sidecar</title>", "<itunes:season>9</itunes:season>",
                           "<pubDate>Wed, 01 Jul 2026 00:00:00 GMT</pubDate>", "<itunes:author>Side</itunes:author>",
                           "<itunes:episode>6</itunes:episode>", "<description>Birds</description>"})
    EXPECT_TRUE(has(a, line)) << line << "\n" << a;
  EXPECT_TRUE(has(item_of(doc, "b.m4a"), "<title>Garden</title>"));
  EXPECT_TRUE(has(item_of(doc, "c.m4a"), "<title>c</title>"));
}

// Two files with one embedded cover share one file in artwork/, named by its
// bytes; a rescan writes nothing again; a different file under that name is
// never replaced; --no-extract-art leaves the covers inside.
TEST(CliTags, EmbeddedCoversAreWrittenOnceByTheirBytes) {
  temp_dir root;
  const std::string dir = root / "show", feed = root / "feed.xml";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/one.mp3", read_file(data("tag_latin1.mp3")));
  write_file(dir + "/two.m4a", read_file(data("tag.m4a")));  // the same JPEG inside
  write_file(dir + "/three.mp3", read_file(data("tag_v24.mp3")));
  const result r = run(scan_args(dir, feed));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> art = files_in(dir + "/artwork");
  std::sort(art.begin(), art.end());
  ASSERT_EQ(art.size(), 2u);
  const std::string jpg = art[0].size() > 4 && art[0].substr(art[0].size() - 4) == ".jpg" ? art[0] : art[1];
  EXPECT_EQ(read_file(dir + "/artwork/" + jpg), read_file(data("art_embed.jpg")));
  const std::string doc = read_file(feed), image = "<itunes:image href=\"" + HOST + "/artwork/" + jpg + "\" />";
  EXPECT_TRUE(has(item_of(doc, "one.mp3"), image)) << doc;
  EXPECT_TRUE(has(item_of(doc, "two.m4a"), image)) << doc;
  // The second summary counts no subfolder: artwork/ is the command's own.
  const std::time_t before = mtime_of(dir + "/artwork/" + jpg);
  set_mtime(dir + "/artwork/" + jpg, before - 100);
  const result again = run(scan_args(dir, feed));
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(mtime_of(dir + "/artwork/" + jpg), before - 100);
  EXPECT_FALSE(has(again.err, "subfolder")) << again.err;
  // Other bytes under the cover's name: said, left alone, nothing written.
  write_file(dir + "/artwork/" + jpg, "not the cover");
  ASSERT_EQ(unlink(feed.c_str()), 0);
  const result clash = run(scan_args(dir, feed));
  EXPECT_EQ(clash.code, 2);
  EXPECT_TRUE(has(clash.err, "artwork/" + jpg + " holds something else than the cover it is named for")) << clash.err;
  EXPECT_EQ(read_file(dir + "/artwork/" + jpg), "not the cover");
  EXPECT_FALSE(file_exists(feed));
  // validate uses covers a scan wrote and writes none.
  ASSERT_EQ(system(("rm -rf '" + dir + "/artwork'").c_str()), 0);
  run({"validate", dir, "--base-url", HOST});
  EXPECT_FALSE(file_exists(dir + "/artwork"));
  ASSERT_EQ(run(scan_args(dir, feed, {"--no-extract-art"})).code, 0);
  EXPECT_FALSE(file_exists(dir + "/artwork"));
  EXPECT_FALSE(has(read_file(feed), HOST + "/artwork/"));
}

// An image beside a media file is its episode's image, over its embedded
// cover; the folder's cover image is the show's artwork unless podcast.json
// names one.
TEST(CliTags, ImagesBesideTheMediaAndTheFoldersCover) {
  temp_dir root;
  const std::string dir = root / "show", feed = root / "feed.xml";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/one.mp3", read_file(data("tag_latin1.mp3")));
  write_file(dir + "/one.png", read_file(data("art_1400.png")));
  write_file(dir + "/Folder.JPG", read_file(data("art_1400.jpg")));
  write_file(dir + "/podcast.png", read_file(data("art_1400.png")));  // "folder" comes before "podcast"
  ASSERT_EQ(run(scan_args(dir, feed)).code, 0);
  const std::string doc = read_file(feed);
  EXPECT_TRUE(has(doc, "<itunes:image href=\"" + HOST + "/Folder.JPG\" />")) << doc;
  EXPECT_TRUE(has(item_of(doc, "one.mp3"), "<itunes:image href=\"" + HOST + "/one.png\" />")) << doc;
  EXPECT_FALSE(file_exists(dir + "/artwork"));
  write_file(dir + "/podcast.json", R"({"artwork":"https://img.tarnwick.test/show.jpg"})");
  ASSERT_EQ(run(scan_args(dir, feed)).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<itunes:image href=\"https://img.tarnwick.test/show.jpg\" />"));
}

TEST(CliTags, ProbeShowsTheTags) {
  const result r = run({"probe", "--tags", data("tag.m4a")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  R"(,"tags":{"title":"Garden","artist":"Bo Tarn","comment":"Birds","date":"2026-05-25","track":6,)"
                  R"("disc":3,"cover_mime":"image/jpeg","cover_bytes":764}})"))
      << r.out;
  EXPECT_EQ(run({"probe", data("tag.m4a")}).out.find("\"tags\""), std::string::npos);
  EXPECT_TRUE(has(run({"probe", "--tags", data("cbr128_44k.mp3")}).out, ",\"tags\":{}}"));
}

// A tag larger than what one read of the file brings in, its cover first
// and its title after it, is read whole.
TEST(CliTags, ATagLargerThanOneReadIsReadWhole) {
  const auto frame = [](const std::string &id, const std::string &payload) {
    return id + be32(static_cast<std::uint32_t>(payload.size())) + std::string(2, '\0') + payload;
  };
  const std::string cover = read_file(data("art_1400.jpg")) + std::string(200000, '\x55');
  const std::string frames = frame("APIC", std::string("\0image/jpeg\0\x03\0", 14) + cover) +
                             frame("TIT2", std::string("\0Past the cover", 15));
  std::string tag = id3(3, 0).substr(0, 6);
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((frames.size() >> shift) & 0x7F);
  temp_dir root;
  const std::string file = root / "big_cover.mp3";
  write_file(file, tag + frames + read_file(data("cbr128_44k.mp3")));
  const result r = run({"probe", "--tags", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, R"("tags":{"title":"Past the cover","cover_mime":"image/jpeg","cover_bytes":)" +
                             std::to_string(cover.size()) + "}"))
      << r.out;
}

// init takes the show's texts from the tags when every file agrees, and the
// folder's cover as its artwork.
TEST(CliTags, InitTakesTheShowFromAgreeingTags) {
  temp_dir root;
  const std::string dir = root / "show";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/one.mp3", read_file(data("tag_latin1.mp3")));
  write_file(dir + "/two.mp3", read_file(data("tag_latin1.mp3")));
  write_file(dir + "/cover.jpg", read_file(data("art_1400.jpg")));
  ASSERT_EQ(run({"init", dir, "--base-url", HOST}).code, 0);
  const std::string show = read_file(dir + "/podcast.json");
  for (const char *member : {"\"title\": \"Field Notes\"", "\"author\": \"The Band\"",
                             "\"description\": \"Recorded in the café\"", "\"artwork\": \""})
    EXPECT_TRUE(has(show, member)) << member << "\n" << show;
  EXPECT_TRUE(has(show, HOST + "/cover.jpg")) << show;
  // One file that disagrees: the scan's own texts.
  write_file(dir + "/three.mp3", read_file(data("tag_v24.mp3")));
  ASSERT_EQ(run({"init", dir, "--base-url", HOST, "--force"}).code, 0);
  EXPECT_TRUE(has(read_file(dir + "/podcast.json"), "\"title\": \"Show\"")) << read_file(dir + "/podcast.json");
}

// The progress line counts what the scan read: the tags the command reads
// beside it are left out, and any other read of the process is kept. A
// scan of small tagged files had shown more read than the folder holds.
TEST(CliTags, TagsReadBesideTheScanAreNotItsProgress) {
  const std::string file = data("tag_v24.mp3");
  const bytes_read before = bytes_read_now();
  ASSERT_GE(before.process, 0);
  EXPECT_FALSE(read_tags(file, true).title.empty());
  const bytes_read after = bytes_read_now();
  EXPECT_GE(after.beside - before.beside, 4096);
  EXPECT_GE(after.process - before.process, after.beside - before.beside);
  EXPECT_LT(scan_bytes_read(before, after), 1024);  // the counters' own reads alone

  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char block[16384];
  const ssize_t got = read(fd, block, sizeof block);
  close(fd);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof block));
  const long long shown = scan_bytes_read(after, bytes_read_now());
  EXPECT_GE(shown, got);
  EXPECT_LT(shown, got + 1024);
}

// A first scan's reader of the listing and the tags faults in the heap's
// room once the tags are read, where the scanning thread may be writing
// already: the pages keep what they hold, and a stop set by the scan's end
// ends it before the next run.
TEST(HeapRoom, FaultingInKeepsWhatThePagesHoldAndStopsWhenAsked) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t PAGES = 40, WRITTEN = 3;  // more pages than one run faults in
  const std::size_t size = PAGES * page;
  void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto *bytes = static_cast<unsigned char *>(mapped);
  const auto resident = [&]() {
    std::vector<unsigned char> in(PAGES);
    EXPECT_EQ(mincore(mapped, size, in.data()), 0);
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
  };
  const auto held = [](std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); };
  for (std::size_t i = 0; i < WRITTEN * page; ++i) bytes[i] = held(i);
  ASSERT_EQ(resident(), WRITTEN);

  std::atomic<bool> stop{true};
  EXPECT_FALSE(fault_in(bytes + 5, size - 5, stop));
  EXPECT_EQ(resident(), WRITTEN);

  stop = false;
  const bool all = fault_in(bytes + 5, size - 5, stop);  // from inside a page: the whole page
  if (all) {                                             // a kernel without the advice faults nothing in
    EXPECT_EQ(resident(), PAGES);
  }
  std::size_t changed = 0;
  for (std::size_t i = 0; i < size; ++i) changed += bytes[i] != (i < WRITTEN * page ? held(i) : 0) ? 1u : 0u;
  EXPECT_EQ(changed, 0u);
  munmap(mapped, size);
}
