// Writes a feed through the public interface for readers that nobody here
// wrote, together with what each of them must read back. The expected values
// come from the table below and the known facts of the test media, not from
// the feed text.
// Usage: make_reader_feed DATA_DIR OUT_DIR
#include <podcastfeed.h>

#include <cstdio>
#include <string>

namespace {

struct item {
  const char *file;  // relative to DATA_DIR, or an absolute path that does not exist
  const char *title;
  const char *image;
  const char *author;
  const char *url;  // set explicitly when not null
  // Expected:
  const char *want_url;  // "" when no enclosure is written
  long long want_length;
  const char *want_type;
  long long want_seconds;
};

std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const std::string data = argv[1], out = argv[2];
  const item items[] = {
      {"pcm16_stereo_44k.wav", "Tom & Jerry <live> \"quoted\" 'single'", "https://img.example.org/a.jpg?x=1&y=2",
       "Ann & Bob", nullptr, "https://media.example.org/pod/pcm16_stereo_44k.wav", 176444, "audio/wav", 1},
      {"cbr128_44k.mp3",
       "Caf\xc3\xa9 \xe2\x80\x93 \xc3\xbcn\xc3\xaf"
       "code \xe2\x98\x95",
       nullptr, nullptr, nullptr, "https://media.example.org/pod/cbr128_44k.mp3", 48483, "audio/mpeg", 3},
      {"aac_faststart.m4a", "Explicit URL", nullptr, "Solo", "https://cdn.example.net/x.m4a?a=1&b=<2>",
       "https://cdn.example.net/x.m4a?a=1&b=<2>", 25526, "audio/x-m4a", 3},
      {"h264_aac.mp4", "Video & more", "https://img.example.org/v.png", nullptr, nullptr,
       "https://media.example.org/pod/h264_aac.mp4", 25065, "video/mp4", 2},
      {"/nonexistent/missing.mp3", "Missing file", nullptr, nullptr, nullptr, "", 0, "", 0},
  };

  feed_channel_set("title", "Readers & \"Friends\" \xe2\x80\x94 test");
  feed_channel_set("description", "A feed <for> checking\x1f");
  feed_channel_set("lastBuildDate", "Tue, 01 Dec 2026 08:00:00 GMT");
  feed_url_base("https://media.example.org/pod", data.c_str());
  std::string expected = "{\"title\":" + json_text("Readers & \"Friends\" \xe2\x80\x94 test") + ",\"items\":[";
  int i = 0;
  for (const item &it : items) {
    const std::string path = it.file[0] == '/' ? it.file : data + "/" + it.file;
    std::string json = "{\"file\":" + json_text(path) + ",\"title\":" + json_text(it.title) + ",\"pubDate\":\"Mon, 0" +
                       std::to_string(i + 1) + " Jun 2026 10:00:00 GMT\"";
    if (it.image) json += ",\"image\":" + json_text(it.image);
    if (it.author) json += ",\"author\":" + json_text(it.author);
    json += "}";
    if (feed_episode_add(json.c_str()) != 0) {
      std::fprintf(stderr, "%s\n", feed_last_error());
      return 1;
    }
    if (it.url) feed_episode_set(i, "url", it.url);
    const std::string &guid = path;  // without a GUID prefix, every GUID is the file path
    if (i) expected += ",";
    expected += "{\"title\":" + json_text(it.title) + ",\"url\":" + json_text(it.want_url) +
                ",\"length\":" + std::to_string(it.want_length) + ",\"type\":" + json_text(it.want_type) +
                ",\"guid\":" + json_text(guid) + ",\"seconds\":" + std::to_string(it.want_seconds) + "}";
    ++i;
  }
  // Texts that are not well-formed UTF-8, or hold characters XML forbids, as a
  // Latin-1 file system or a careless host hands them over: every reader must
  // still read the feed, with U+FFFD where the bad bytes were.
  {
    const std::string latin1 = out + "/Caf\xe9.mp3";
    const std::string src = data + "/cbr128_44k.mp3";
    FILE *in = std::fopen(src.c_str(), "rb");
    FILE *copy = std::fopen(latin1.c_str(), "wb");
    if (!in || !copy) return 1;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, copy);
    std::fclose(in);
    if (std::fclose(copy) != 0) return 1;
    if (feed_episode_add(("{\"file\":" + json_text(src) + ",\"pubDate\":\"Mon, 09 Jun 2026 10:00:00 GMT\"}").c_str()) !=
        0)
      return 1;
    feed_episode_set(i, "file", latin1.c_str());
    feed_episode_set(i, "title", "Bad\x01 \xc3( \xed\xa0\x80 \xef\xbf\xbe end");
    feed_episode_set(i, "author", "Ann\x0b");
    const std::string fffd = "\xef\xbf\xbd";
    expected +=
        ",{\"title\":" + json_text("Bad" + fffd + " " + fffd + "( " + fffd + fffd + fffd + " " + fffd + " end") +
        ",\"url\":\"https://media.example.org/pod/Caf%E9.mp3\",\"length\":48483,\"type\":\"audio/mpeg\"" +
        ",\"guid\":" + json_text(out + "/Caf" + fffd + ".mp3") + ",\"seconds\":3}";
  }
  expected += "]}";
  if (feed_generate_to((out + "/feed.xml").c_str()) != 0) {
    std::fprintf(stderr, "%s\n", feed_last_error());
    return 1;
  }
  // Read back at once, every episode with an enclosure is unchanged, whatever
  // bytes its texts hold; the one without (its file is missing) has changed.
  const std::string want_diff =
      R"({"added":0,"removed":0,"changed":1,"unchanged":5,"newest_pubDate":"Mon, 09 Jun 2026 10:00:00 GMT"})";
  if (want_diff != feed_diff((out + "/feed.xml").c_str())) {
    std::fprintf(stderr, "diff after writing: %s\n", feed_diff((out + "/feed.xml").c_str()));
    return 1;
  }
  FILE *f = std::fopen((out + "/expected.json").c_str(), "wb");
  if (!f || std::fputs(expected.c_str(), f) < 0 || std::fclose(f) != 0) return 1;
  return 0;
}
