// serve end to end: the built command started on 127.0.0.1 with port 0 and
// asked over HTTP by curl and by a podcast reader; the Range parser and the
// page's escaping on their own.
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yyjson.h>

#include <cctype>
#include <dirent.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "../cli/cli.h"
#include "../cli/page.h"
#include "../cli/serve_qr.h"
#include "../cli/serve_range.h"
#include "cli_support.h"
#include "support.h"

using namespace cli_test;

namespace {

using clock_type = std::chrono::steady_clock;

// Waits at most `seconds` for the child; kills it past that. Its exit code,
// or -1 when it was killed or died of a signal.
int wait_bounded(pid_t pid, int seconds) {
  const auto end = clock_type::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (clock_type::now() < end) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "process " << pid << " still running after " << seconds << " s: killed";
  return -1;
}

std::vector<char *> c_args(std::vector<std::string> &args) {
  std::vector<char *> out;
  for (std::string &a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// A program run to its end (at most `seconds`), its standard output kept;
// its standard error goes to ours unless `mute`.
std::string run_capture(std::vector<std::string> args, int &code, bool mute = false, int seconds = 30) {
  temp_dir io;
  const std::string out = io / "out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (mute) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv = c_args(args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << args[0] << ": " << std::strerror(rc);
  code = rc == 0 ? wait_bounded(pid, seconds) : -1;
  return read_file(out);
}

// One HTTP exchange as curl saw it.
struct reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string &name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

reply curl(const std::string &url, const std::vector<std::string> &extra = {}) {
  temp_dir io;
  std::vector<std::string> args{"curl", "-s",     "-g", "--noproxy", "*",  "--max-time",  "10",
                                "-D",   io / "h", "-o", io / "b",    "-w", "%{http_code}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  int code = 0;
  reply r;
  r.status = std::atoi(run_capture(args, code).c_str());
  if (file_exists(io / "b")) r.body = read_file(io / "b");
  for (const std::string &line : lines(file_exists(io / "h") ? read_file(io / "h") : "")) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    r.headers[name] = value;
  }
  return r;
}

// A request sent as it is written over a socket to 127.0.0.1:port, and all
// that comes back until the server closes (at most 10 s).
std::string raw_request(int port, const std::string &text) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return got;
  }
  EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  const auto end = clock_type::now() + std::chrono::seconds(10);
  char buf[4096];
  while (clock_type::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

// The command serving a folder, started with port 0 and stopped at the end.
class server_proc {
 public:
  // `wrapper`: a command that runs the server, such as strace and its
  // options; the server is then its child.
  explicit server_proc(const std::vector<std::string> &extra, const std::string &cache = "",
                       const std::vector<std::string> &wrapper = {}) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> args = wrapper;
    args.insert(args.end(), {PF_CLI_PATH, "serve"});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> envs{"XDG_CACHE_HOME=" + (cache.empty() ? io_ / "cache" : cache), "PATH=/usr/bin:/bin"};
    if (const char *tz = std::getenv("TZ")) envs.push_back(std::string("TZ=") + tz);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (io_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv = c_args(args), envp = c_args(envs);
    const int rc = posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    if (rc != 0) pid_ = 0;
    read_start_line(fds[0]);
    close(fds[0]);
  }
  ~server_proc() { stop(); }
  server_proc(const server_proc &) = delete;
  server_proc &operator=(const server_proc &) = delete;

  // SIGTERM to the server (the wrapper's child, if there is one), then the
  // exit code (bounded wait).
  int stop() {
    if (pid_ <= 0) return code_;
    const std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    const int child = file_exists(children) ? std::atoi(read_file(children).c_str()) : 0;
    kill(child > 0 ? child : pid_, SIGTERM);
    code_ = wait_bounded(pid_, 15);
    pid_ = 0;
    return code_;
  }
  std::string url(const std::string &path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string &start_line() const { return start_; }
  std::string err() const { return read_file(io_ / "err"); }

 private:
  // The first line of standard output, waited for at most 30 s.
  void read_start_line(int fd) {
    const auto end = clock_type::now() + std::chrono::seconds(30);
    char buf[256];
    while (start_.find('\n') == std::string::npos && clock_type::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      start_.append(buf, static_cast<std::size_t>(n));
    }
    const std::string lead = "podcastfeed: serving ", at = " at http://";
    const std::size_t p = start_.find(at);
    ASSERT_EQ(start_.rfind(lead, 0), 0u) << start_ << err();
    ASSERT_NE(p, std::string::npos) << start_;
    // The host: an IPv4 address, or an IPv6 one in brackets; then the port.
    const std::size_t host_at = p + at.size();
    const std::size_t colon = start_[host_at] == '[' ? start_.find("]:", host_at) + 1 : start_.find(':', host_at);
    host_ = start_.substr(host_at, colon - host_at);
    port_ = std::atoi(start_.c_str() + colon + 1);
    ASSERT_GT(port_, 0) << start_;
  }

  temp_dir io_;
  pid_t pid_ = 0;
  int port_ = 0, code_ = -1;
  std::string start_, host_;
};

// The folder of the sample media with its metadata, in `root`.
std::string sample(const temp_dir &root) { return copy_examples(root, metadata::full); }

std::string path_of(const std::string &name) { return "/" + quoted(name); }

}  // namespace

TEST(ServeRange, HeaderTable) {
  struct row {
    const char *header;
    std::uint64_t size;
    byte_range::kind_t kind;
    std::uint64_t first, last;
  };
  const row rows[] = {
      {"bytes=0-99", 1000, byte_range::partial, 0, 99},
      {"bytes=0-99", 50, byte_range::partial, 0, 49},  // the end cut to the file
      {"bytes=-500", 1000, byte_range::partial, 500, 999},
      {"bytes=-5000", 1000, byte_range::partial, 0, 999},
      {"bytes=100-", 1000, byte_range::partial, 100, 999},
      {"BYTES = 7-7", 1000, byte_range::whole, 0, 0},  // no space before '=' in the unit
      {"bytes= 7-7 ", 1000, byte_range::partial, 7, 7},
      {"bytes=999-", 1000, byte_range::partial, 999, 999},
      {"bytes=1000-", 1000, byte_range::unsatisfiable, 0, 0},
      {"bytes=1000-2000", 1000, byte_range::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, byte_range::unsatisfiable, 0, 0},
      {"bytes=0-", 0, byte_range::unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, byte_range::whole, 0, 0},
      {"bytes=abc", 1000, byte_range::whole, 0, 0},
      {"bytes=1-abc", 1000, byte_range::whole, 0, 0},
      {"bytes=-", 1000, byte_range::whole, 0, 0},
      {"bytes=", 1000, byte_range::whole, 0, 0},
      {"items=0-9", 1000, byte_range::whole, 0, 0},
      {"bytes=99999999999999999999-", 1000, byte_range::whole, 0, 0},
      {"bytes=0-99999999999999999999", 1000, byte_range::whole, 0, 0},
      {"bytes=0-18446744073709551615", 1000, byte_range::partial, 0, 999},
      {"bytes=-18446744073709551616", 1000, byte_range::whole, 0, 0},
      {"bytes=0-9,20-29", 1000, byte_range::whole, 0, 0},
      {"bytes=0-9, 5000-", 1000, byte_range::whole, 0, 0},
  };
  for (const row &r : rows) {
    const byte_range got = parse_range(r.header, r.size);
    EXPECT_EQ(got.kind, r.kind) << r.header << " of " << r.size;
    if (r.kind == byte_range::partial && got.kind == r.kind) {
      EXPECT_EQ(got.first, r.first) << r.header;
      EXPECT_EQ(got.last, r.last) << r.header;
    }
  }
}

TEST(ServePage, EscapesForTextAndAttribute) {
  EXPECT_EQ(html_text("a<b>\"&'c"), "a&lt;b&gt;\"&amp;'c");
  EXPECT_EQ(html_attr("a<b>\"&'c"), "a&lt;b&gt;&quot;&amp;&#39;c");
}

TEST(Serve, FeedMediaHeadAndLog) {
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir});
  EXPECT_EQ(s.start_line(), "podcastfeed: serving 3 episodes at " + s.url("/feed.xml") + "\n");
  const reply feed = curl(s.url("/feed.xml"));
  EXPECT_EQ(feed.status, 200);
  EXPECT_EQ(feed.header("content-type"), "application/rss+xml; charset=utf-8");
  for (const char *name : {THEME, RAIN, WALK}) {
    EXPECT_NE(feed.body.find("url=\"" + s.url(path_of(name)) + "\""), std::string::npos) << name;
    const std::string bytes = read_file(dir + "/" + name);
    const reply got = curl(s.url(path_of(name)));
    EXPECT_EQ(got.status, 200) << name;
    EXPECT_EQ(got.body, bytes) << name;
    EXPECT_EQ(got.header("content-length"), std::to_string(bytes.size()));
    EXPECT_EQ(got.header("accept-ranges"), "bytes");
    EXPECT_EQ(got.header("last-modified"), rfc1123(mtime_of(dir + "/" + name)));
    EXPECT_FALSE(got.header("etag").empty());
    // HEAD: the same headers and no body at all before the server closes.
    const std::string head = raw_request(s.port(), "HEAD " + path_of(name) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.0 200 ", 0) == 0 || head.rfind("HTTP/1.1 200 ", 0) == 0, true) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("ETag: " + got.header("etag") + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << head;
  }
  EXPECT_EQ(curl(s.url(path_of(WALK))).header("content-type"), "audio/mpeg");
  EXPECT_EQ(curl(s.url(path_of(RAIN))).header("content-type"), "audio/x-m4a");
  EXPECT_EQ(curl(s.url("/feed.xml"), {"-X", "POST"}).status, 405);
  EXPECT_EQ(s.stop(), 0);  // SIGTERM ends it cleanly
  const std::string err = s.err();
  EXPECT_NE(err.find("GET /feed.xml 200 " + std::to_string(feed.body.size()) + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("HEAD " + path_of(WALK) + " 200 0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("POST /feed.xml 405 "), std::string::npos) << err;
}

TEST(Serve, QuietLogsNothingAndSigintStops) {
  temp_dir root;
  server_proc s({sample(root), "-q", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(curl(s.url("/feed.xml")).status, 200);
  EXPECT_EQ(curl(s.url("/nothing")).status, 404);
  EXPECT_EQ(s.err().find("/feed.xml"), std::string::npos) << s.err();
  EXPECT_EQ(s.stop(), 0);
}

TEST(Serve, RangesAndConditions) {
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir, "-q"});
  const std::string url = s.url(path_of(WALK)), bytes = read_file(dir + "/" + WALK);
  const std::string size = std::to_string(bytes.size());
  const std::string etag = curl(url, {"-I"}).header("etag"), modified = rfc1123(mtime_of(dir + "/" + WALK));
  ASSERT_FALSE(etag.empty());
  struct row {
    std::vector<std::string> headers;
    int status;
    std::string content_range, body;
  };
  const row rows[] = {
      {{"Range: bytes=0-9"}, 206, "bytes 0-9/" + size, bytes.substr(0, 10)},
      {{"Range: bytes=-5"},
       206,
       "bytes " + std::to_string(bytes.size() - 5) + "-" + std::to_string(bytes.size() - 1) + "/" + size,
       bytes.substr(bytes.size() - 5)},
      {{"Range: bytes=100-"}, 206, "bytes 100-" + std::to_string(bytes.size() - 1) + "/" + size, bytes.substr(100)},
      {{"Range: bytes=" + size + "-"}, 416, "bytes */" + size, ""},
      {{"Range: bytes=0-1,5-6"}, 200, "", bytes},
      {{"Range: bytes=abc"}, 200, "", bytes},
      {{"If-None-Match: " + etag}, 304, "", ""},
      {{"If-None-Match: \"other\", W/" + etag}, 304, "", ""},
      {{"If-None-Match: \"other\""}, 200, "", bytes},
      {{"If-Modified-Since: " + modified}, 304, "", ""},
      {{"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"}, 200, "", bytes},
      {{"If-None-Match: \"other\"", "If-Modified-Since: " + modified}, 200, "", bytes},  // the tag decides
      {{"Range: bytes=0-3", "If-Range: \"stale\""}, 200, "", bytes},
      {{"Range: bytes=0-3", "If-Range: " + etag}, 206, "bytes 0-3/" + size, bytes.substr(0, 4)},
      {{"Range: bytes=0-3", "If-Range: " + modified}, 206, "bytes 0-3/" + size, bytes.substr(0, 4)},
      {{"Range: bytes=0-3", "If-Range: Mon, 01 Jan 2001 00:00:00 GMT"}, 200, "", bytes},
  };
  for (const row &r : rows) {
    std::vector<std::string> args;
    for (const std::string &h : r.headers) args.insert(args.end(), {"-H", h});
    const reply got = curl(url, args);
    const std::string what = r.headers[0] + (r.headers.size() > 1 ? " + " + r.headers[1] : "");
    EXPECT_EQ(got.status, r.status) << what;
    EXPECT_EQ(got.header("content-range"), r.content_range) << what;
    EXPECT_EQ(got.body, r.body) << what;
    if (r.status == 304) {
      EXPECT_EQ(got.header("etag"), etag) << what;
    }
  }
}

TEST(Serve, OnlyWhatTheFeedNamesIsReachable) {
  temp_dir root;
  const std::string dir = sample(root);
  write_file(dir + "/.hidden.mp3", read_file(dir + "/" + WALK));
  ASSERT_EQ(symlink("/etc/passwd", (dir + "/passwd").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  write_file(dir + "/sub/inner.mp3", read_file(dir + "/" + WALK));
  // Under strace, when there is one, to see every file the server opens.
  const bool traced = access("/usr/bin/strace", X_OK) == 0;
  const std::string trace = root / "opens.log";
  const std::vector<std::string> strace = {
      "/usr/bin/strace", "-f", "-e", "trace=open,openat,openat2,write", "-o", trace};
  server_proc s({dir, "-q"}, "", traced ? strace : std::vector<std::string>{});
  const std::string walk = path_of(WALK), sidecar = path_of(stem_of(WALK) + ".json");
  const char *const hostile[] = {"/../etc/passwd",
                                 "/%2e%2e/%2e%2e/etc/passwd",
                                 "/%2E%2E%2Fetc%2Fpasswd",
                                 "/%c0%ae%c0%ae/%c0%ae%c0%ae/etc/passwd",  // overlong UTF-8 for '.'
                                 "/%e0%80%ae%e0%80%ae/etc/passwd",
                                 "//feed.xml",
                                 "/./feed.xml",
                                 "/.hidden.mp3",
                                 "/%2ehidden.mp3",
                                 "/podcast.json",
                                 "/notes.txt",
                                 "/passwd",
                                 "/sub/inner.mp3",
                                 "/sub/",
                                 "/sub",
                                 "/media/",
                                 "/index.html",
                                 "/feed.xml/",
                                 "/%00",
                                 "/feed.xml%00",
                                 "/%zz"};
  for (const char *path : hostile) {
    const reply got = curl(s.url(path), {"--path-as-is"});
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.body.find("root:"), std::string::npos) << path;
  }
  for (const std::string &path :
       {sidecar, walk + "%00.txt", walk + "/", "/." + walk, walk.substr(0, walk.size() - 1), "/x/.." + walk})
    EXPECT_EQ(curl(s.url(path), {"--path-as-is", "-g"}).status, 404) << path;
  // The same name with fewer characters escaped is the same path.
  std::string plain = walk;
  for (const auto &[from, to] : {std::pair{"%28", "("}, std::pair{"%29", ")"}}) {
    for (std::size_t at; (at = plain.find(from)) != std::string::npos;) plain.replace(at, 3, to);
  }
  EXPECT_EQ(curl(s.url(plain), {"-g"}).status, 200) << plain;
  if (!traced) return;
  // After it said it was ready, the server opened the files of its table
  // alone: the episode just fetched, nothing of what the hostile paths name.
  s.stop();
  char *real = realpath(dir.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string folder = real;
  std::free(real);
  bool ready = false;
  std::size_t opened = 0;
  for (const std::string &line : lines(read_file(trace))) {
    if (line.find("write(1, \"podcastfeed: serving") != std::string::npos) ready = true;
    const std::size_t call = line.find("open");
    if (!ready || call == std::string::npos || line.find("write(") != std::string::npos) continue;
    const std::size_t q = line.find('"', call), e = line.find('"', q + 1);
    ASSERT_NE(q, std::string::npos) << line;
    const std::string path = line.substr(q + 1, e - q - 1);
    EXPECT_EQ(path, folder + "/" + WALK) << line;
    ++opened;
  }
  EXPECT_TRUE(ready) << read_file(trace);
  EXPECT_GE(opened, 1u);  // the one good request
}

TEST(Serve, PodcastReaderFetchesEachEnclosureByRange) {
  temp_dir root, io;
  const std::string dir = sample(root);
  server_proc s({dir, "-q"});
  const std::string script = io / "fetch.py";
  write_file(script, R"(import sys, urllib.request, podcastparser
web = urllib.request.build_opener(urllib.request.ProxyHandler({}))
feed = sys.argv[1]
with web.open(feed, timeout=10) as f:
    p = podcastparser.parse(feed, f)
print("show", p["title"])
for e in p["episodes"]:
    for enc in e["enclosures"]:
        req = urllib.request.Request(enc["url"], headers={"Range": "bytes=0-3"})
        with web.open(req, timeout=10) as r:
            print(r.status, r.headers["Content-Range"], enc["file_size"], enc["url"], r.read().hex())
)");
  int code = 0;
  const std::vector<std::string> got = lines(run_capture({"/usr/bin/python3", script, s.url("/feed.xml")}, code));
  ASSERT_EQ(code, 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "show Field Notes");
  std::size_t seen = 0;
  for (const char *name : {THEME, RAIN, WALK}) {
    const std::string bytes = read_file(dir + "/" + name), size = std::to_string(bytes.size());
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", static_cast<unsigned char>(bytes[0]),
                  static_cast<unsigned char>(bytes[1]), static_cast<unsigned char>(bytes[2]),
                  static_cast<unsigned char>(bytes[3]));
    const std::string want = "206 bytes 0-3/" + size + " " + size + " " + s.url(path_of(name)) + " " + hex;
    seen += static_cast<std::size_t>(std::count(got.begin(), got.end(), want));
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
  }
  EXPECT_EQ(seen, 3u);
}

// The players of a page: one per episode, with its enclosure URL and type.
void expect_players(const std::string &page, const std::string &base, const std::string &dir) {
  EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  std::size_t players = 0;
  for (std::size_t at = 0; (at = page.find("<audio controls preload=\"none\">", at)) != std::string::npos; ++at)
    ++players;
  EXPECT_EQ(players, 3u) << page;
  for (const auto &[name, type] :
       {std::pair{THEME, "audio/mpeg"}, std::pair{RAIN, "audio/x-m4a"}, std::pair{WALK, "audio/mpeg"}}) {
    const std::string source = "<source src=\"" + base + path_of(name) + "\" type=\"" + type + "\">";
    EXPECT_NE(page.find(source), std::string::npos) << source << "\n" << page;
    EXPECT_TRUE(file_exists(dir + "/" + name));
  }
}

TEST(Serve, PageHasAPlayerPerEpisodeAndEscapes) {
  temp_dir root;
  const std::string dir = sample(root);
  write_file(dir + "/" + stem_of(WALK) + ".json", R"({"title":"Walk <b>\"&</b> 'x'"})");
  write_file(dir + "/podcast.json", R"j({"title":"Show \"<&>\"","author":"A&B","artwork":"javascript:alert(1)"})j");
  server_proc s({dir, "-q"});
  const reply page = curl(s.url("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  expect_players(page.body, s.url(""), dir);
  EXPECT_NE(page.body.find("<h3>Walk &lt;b&gt;\"&amp;&lt;/b&gt; 'x'</h3>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<title>Show \"&lt;&amp;&gt;\"</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<p class=\"muted\">A&amp;B</p>"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  EXPECT_EQ(page.body.find("javascript:"), std::string::npos);  // only http(s) URLs are linked
  const std::string feed = s.url("/feed.xml");
  EXPECT_NE(page.body.find("value=\"" + feed + "\""), std::string::npos);
  EXPECT_NE(page.body.find("href=\"podcast://127.0.0.1:" + std::to_string(s.port()) + "/feed.xml\""),
            std::string::npos);
  EXPECT_NE(page.body.find("href=\"pcast://127.0.0.1:" + std::to_string(s.port()) + "/feed.xml\""), std::string::npos);
}

TEST(Serve, BaseUrlPathsAndArtworkInTheFolder) {
  temp_dir root;
  const std::string dir = sample(root);
  ASSERT_EQ(mkdir((dir + "/art").c_str(), 0755), 0);
  write_file(dir + "/art/show.jpg", "\xff\xd8\xff\xe0 not really a picture");
  write_file(dir + "/art/other.jpg", "\xff\xd8\xff\xe0 named by nothing");
  server_proc s({dir, "-q", "--base-url", BASE});
  EXPECT_NE(curl(s.url("/feed.xml")).body.find("url=\"" + BASE + path_of(WALK) + "\""), std::string::npos);
  EXPECT_EQ(curl(s.url("/demo" + path_of(WALK))).body, read_file(dir + "/" + WALK));
  EXPECT_EQ(curl(s.url(path_of(WALK))).status, 404);  // served where the feed says it is, and only there
  const reply art = curl(s.url("/demo/art/show.jpg"));
  EXPECT_EQ(art.status, 200);
  EXPECT_EQ(art.header("content-type"), "image/jpeg");
  EXPECT_EQ(art.body, read_file(dir + "/art/show.jpg"));
  EXPECT_EQ(curl(s.url("/demo/art/other.jpg")).status, 404);
  EXPECT_EQ(curl(s.url("/demo/art/rain.jpg")).status, 404);  // named, but no such file
}

TEST(Serve, OversizedHeadersAreRefused) {
  temp_dir root;
  server_proc s({sample(root), "-q"});
  const reply got = curl(s.url("/feed.xml"), {"-H", "X-Big: " + std::string(64 * 1024, 'a')});
  EXPECT_NE(got.status, 200);
  EXPECT_EQ(got.body.find("<rss"), std::string::npos);
  EXPECT_EQ(curl(s.url("/feed.xml")).status, 200);  // and the server goes on
}

// serve loads its HTTP library when it starts: where it cannot, it says so
// and serves nothing, while the other commands run without it.
TEST(Serve, SaysWhenItsHttpLibraryCannotBeLoaded) {
  temp_dir root;
  const std::string dir = sample(root), libs = root / "libs";
  ASSERT_EQ(mkdir(libs.c_str(), 0755), 0);
  write_file(libs + "/" + PF_MHD_SONAME, "not a library");  // found first, and no library
  const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + libs};
  const result r = run({"serve", dir, "--listen", "127.0.0.1:0"}, env);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("serve: cannot load the HTTP server's library: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  const result scan = run({"scan", dir}, env);
  EXPECT_EQ(scan.code, 0) << scan.err;
}

TEST(Serve, RefusesABadListenAddress) {
  temp_dir root;
  const std::string dir = sample(root);
  for (const char *bad : {"localhost:80", "127.0.0.1", "127.0.0.1:70000", "127.0.0.1:x"}) {
    const result r = run({"serve", dir, "--listen", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("--listen takes ADDR:PORT such as 127.0.0.1:8080 or [::1]:8080"), std::string::npos) << r.err;
  }
  const result missing = run({"serve"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("serve: missing DIR"), std::string::npos) << missing.err;
}

TEST(ScanPage, WrittenBesideTheFeed) {
  temp_dir root, out;
  const std::string dir = sample(root), feed = out / "show.xml", page = out / "index.html";
  const result r = run(scan_to(dir, feed, {"--page", page}));
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(file_exists(page));
  const std::string html = read_file(page);
  expect_players(html, BASE, dir);
  EXPECT_NE(html.find("value=\"" + BASE + "/show.xml\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"podcast://media.example.org/demo/show.xml\""), std::string::npos);
  // An episode's show notes, as the feed carries them, raw HTML left out.
  write_file(dir + "/" + stem_of(WALK) + ".md", "Owls *calling*.\n\n<script>alert(1)</script>\n");
  ASSERT_EQ(run(scan_to(dir, feed, {"--page", page, "--force"})).code, 0);
  const std::string noted = read_file(page);
  EXPECT_NE(noted.find("<div class=\"notes\">\n<p>Owls <em>calling</em>.</p>\n<!-- raw HTML omitted -->\n</div>"),
            std::string::npos)
      << noted;
  EXPECT_EQ(noted.find("<script"), std::string::npos);
  // The directories' links only when podcast.json names the show's pages there.
  EXPECT_EQ(html.find("Apple Podcasts"), std::string::npos);
  std::string show = read_file(dir + "/podcast.json");
  show.insert(show.rfind('}'), R"(,"apple_podcasts":"https://podcasts.apple.com/podcast/id1?a=1&b=2",)"
                               R"("antennapod":"https://antennapod.org/podcast/field-notes")");
  write_file(dir + "/podcast.json", show);
  ASSERT_EQ(run(scan_to(dir, feed, {"--page", page, "--force"})).code, 0);
  const std::string linked = read_file(page);
  EXPECT_NE(linked.find("<a href=\"https://podcasts.apple.com/podcast/id1?a=1&amp;b=2\">Apple Podcasts</a>"),
            std::string::npos)
      << linked;
  EXPECT_NE(linked.find("<a href=\"https://antennapod.org/podcast/field-notes\">AntennaPod</a>"), std::string::npos);
  write_file(dir + "/podcast.json", R"j({"antennapod":"javascript:alert(1)"})j");
  const result bad = run(scan_to(dir, feed, {"--page", page, "--force"}));
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("member \"antennapod\" must be the show's http(s) URL there"), std::string::npos) << bad.err;
  write_file(dir + "/podcast.json", show);
  EXPECT_NE(html.find("<h1>Field Notes</h1>"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"https://media.example.org/demo/art/show.jpg\""), std::string::npos);
}

// --page replaces only what it wrote: a page of its own, an empty file or
// nothing; any other file is kept, with nothing written, unless --force.
TEST(ScanPage, ReplacesOnlyAPageItWrote) {
  temp_dir root, out;
  const std::string dir = sample(root), feed = out / "show.xml", page = out / "index.html";
  write_file(page, "<!DOCTYPE html>\n<html><body>My own home page</body></html>\n");
  const result kept = run(scan_to(dir, feed, {"--page", page}));
  EXPECT_EQ(kept.code, 3);
  EXPECT_NE(kept.err.find("podcastfeed: refusing to replace " + page +
                          ": it is not a page podcastfeed wrote, so --page may name the wrong file (--force "
                          "replaces it anyway)\n"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(read_file(page), "<!DOCTYPE html>\n<html><body>My own home page</body></html>\n");
  EXPECT_FALSE(file_exists(feed));  // refused before anything was written

  ASSERT_EQ(run(scan_to(dir, feed, {"--page", page, "--force"})).code, 0);
  const std::string own = read_file(page);
  EXPECT_NE(own.find("<h1>Field Notes</h1>"), std::string::npos) << own;
  // A page it wrote, and an empty file, are replaced without --force.
  write_file(dir + "/podcast.json", R"({"title":"Renamed"})");
  const result again = run(scan_to(dir, feed, {"--page", page}));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(read_file(page).find("<h1>Renamed</h1>"), std::string::npos);
  write_file(page, "");
  EXPECT_EQ(run(scan_to(dir, feed, {"--page", page})).code, 0);
  EXPECT_NE(read_file(page).find("<h1>Renamed</h1>"), std::string::npos);

  // The page never goes over the feed it links, --force or not.
  const std::string published = read_file(feed);
  for (const std::vector<std::string> &more :
       {std::vector<std::string>{"--page", feed}, std::vector<std::string>{"--page", feed, "--force"}}) {
    const result same = run(scan_to(dir, feed, more));
    EXPECT_EQ(same.code, 2);
    EXPECT_NE(same.err.find("scan: --page and -o name one file"), std::string::npos) << same.err;
    EXPECT_EQ(read_file(feed), published);
  }
}

// --page writes through what its name is: the file a symbolic link names,
// replaced with the link kept (a dangling link names the file to make), and
// with --force a FIFO, written as it stands and never replaced.
TEST(ScanPage, ThroughALinkAndIntoAFifo) {
  temp_dir root, out;
  const std::string dir = sample(root), feed = out / "show.xml", page = out / "index.html";
  mkdir((out / "site").c_str(), 0755);
  ASSERT_EQ(symlink("site/page.html", page.c_str()), 0);
  for (const char *title : {"Field Notes", "Renamed"}) {
    if (std::strcmp(title, "Renamed") == 0) write_file(dir + "/podcast.json", R"({"title":"Renamed"})");
    const result r = run(scan_to(dir, feed, {"--page", page}));
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st = {};
    ASSERT_EQ(lstat(page.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << title;
    EXPECT_NE(read_file(out / "site/page.html").find(std::string("<h1>") + title + "</h1>"), std::string::npos);
  }
  EXPECT_EQ(names_in(out / "site"), std::vector<std::string>{"page.html"});

  const std::string fifo = out / "page.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const result r = run(scan_to(dir, feed, {"--page", fifo, "--force"}));
  std::string got;
  char block[4096];
  for (ssize_t n; (n = read(in, block, sizeof block)) > 0;) got.append(block, static_cast<std::size_t>(n));
  close(in);
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat st = {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(got.find("<h1>Renamed</h1>"), std::string::npos) << got;

  // A deleted file still open, named through its descriptor: written through
  // it, with no file made under the link's text ("... (deleted)").
  const std::string gone = out / "gone.html";
  const int fd = open(gone.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);  // inherited by the command
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(gone.c_str()), 0);
  const result deleted = run(scan_to(dir, feed, {"--page", "/dev/fd/" + std::to_string(fd)}));
  std::string held(1 << 16, '\0');
  const ssize_t n = pread(fd, held.data(), held.size(), 0);
  close(fd);
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  held.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_NE(held.find("<h1>Renamed</h1>"), std::string::npos) << held;
  for (const std::string &name : names_in(out.path())) EXPECT_EQ(name.find("deleted"), std::string::npos) << name;
}

TEST(ScanPage, NeedsAPublicUrlAndOnlyScanTakesIt) {
  temp_dir root, out;
  const std::string dir = copy_examples(root, metadata::bare), page = out / "index.html";
  const result r = run({"scan", dir, "--page", page});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no public URL"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(page));
  const result v = run({"validate", dir, "--page", page});
  EXPECT_EQ(v.code, 2);
  EXPECT_NE(v.err.find("validate: unknown option --page"), std::string::npos) << v.err;
}

// What a QR reader reads from modules (true: dark), drawn four pixels each.
std::string read_qr(const std::vector<std::vector<bool>> &rows) {
  temp_dir io;
  const std::size_t scale = 4, n = rows.size() * scale;
  std::string pbm = "P1\n" + std::to_string(n) + " " + std::to_string(n) + "\n";
  for (std::size_t y = 0; y < n; ++y) {
    for (std::size_t x = 0; x < n; ++x) pbm += rows[y / scale][x / scale] ? "1 " : "0 ";
    pbm += "\n";
  }
  write_file(io / "code.pbm", pbm);
  int code = 0;
  std::string text = run_capture({"/usr/bin/zbarimg", "--raw", "-q", io / "code.pbm"}, code, true);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The modules of the page's inline SVG: its viewBox and a "Mx yh1v1h-1z" per dark module.
std::vector<std::vector<bool>> svg_modules(const std::string &svg) {
  const std::size_t box = svg.find("viewBox=\"0 0 ");
  if (box == std::string::npos) return {};
  const auto n = static_cast<std::size_t>(std::atoi(svg.c_str() + box + 13));
  std::vector<std::vector<bool>> rows(n, std::vector<bool>(n));
  const std::size_t d = svg.find(" d=\"");
  for (std::size_t at = d; at != std::string::npos && (at = svg.find('M', at + 1)) != std::string::npos;) {
    char *end = nullptr;
    const long x = std::strtol(svg.c_str() + at + 1, &end, 10), y = std::strtol(end, nullptr, 10);
    if (x >= 0 && y >= 0 && static_cast<std::size_t>(x) < n && static_cast<std::size_t>(y) < n)
      rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = true;
  }
  return rows;
}

// The modules of the terminal form: a block's light halves, two rows a line.
std::vector<std::vector<bool>> terminal_modules(const std::string &text) {
  std::vector<std::vector<bool>> rows;
  for (const std::string &line : lines(text)) {
    if (line.empty()) continue;
    std::vector<bool> top, bottom;
    for (std::size_t i = 0; i < line.size();) {
      bool t = false, b = false;
      if (line[i] == ' ') ++i;
      else if (line.compare(i, 3, "\u2588") == 0) t = b = true, i += 3;
      else if (line.compare(i, 3, "\u2580") == 0) t = true, i += 3;
      else if (line.compare(i, 3, "\u2584") == 0) b = true, i += 3;
      else return {};
      top.push_back(!t);
      bottom.push_back(!b);
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

TEST(ServeQr, TerminalAndSvgFormsReadBack) {
  const std::string url = "http://127.0.0.1:8080/feed.xml";
  const std::vector<std::vector<bool>> modules = qr_modules(url);
  ASSERT_GE(modules.size(), 29u);  // version 1 and the quiet zone
  EXPECT_EQ(read_qr(modules), url);
  EXPECT_EQ(read_qr(svg_modules(qr_svg(url))), url);
  const std::vector<std::vector<bool>> term = terminal_modules(qr_terminal(url));
  ASSERT_GE(term.size(), modules.size());  // an odd count gets one light row more
  EXPECT_EQ(read_qr(term), url);
  EXPECT_NE(read_qr(qr_modules(url + "x")), url);
}

TEST(Serve, PageCarriesTheFeedUrlsQrCode) {
  temp_dir root;
  server_proc s({sample(root), "-q"});
  const std::string page = curl(s.url("/")).body;
  const std::size_t svg = page.find("<svg ");
  ASSERT_NE(svg, std::string::npos) << page;
  EXPECT_EQ(read_qr(svg_modules(page.substr(svg, page.find("</svg>", svg) - svg))), s.url("/feed.xml"));
}

// The path of a served URL: what follows "http://127.0.0.1:PORT".
std::string served_path(const server_proc &s, const std::string &line) {
  const std::string at = s.url("");
  const std::size_t p = line.find(at);
  return p == std::string::npos ? "" : line.substr(p + at.size(), line.find('\n', p) - p - at.size());
}

TEST(Serve, PrivateServesUnderARandomPathOnly) {
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir, "-q", "--private"}), t({dir, "-q", "--private"});
  const std::string feed = served_path(s, s.start_line());
  ASSERT_EQ(feed.size(), 1 + 32 + 9u) << s.start_line();  // "/" TOKEN "/feed.xml"
  const std::string token = feed.substr(1, 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_NE(served_path(t, t.start_line()), feed);  // each cache folder keeps its own
  const reply got = curl(s.url(feed));
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("url=\"" + s.url("/" + token + path_of(WALK)) + "\""), std::string::npos) << got.body;
  EXPECT_EQ(curl(s.url("/" + token + path_of(WALK))).body, read_file(dir + "/" + WALK));
  EXPECT_EQ(curl(s.url("/" + token + "/")).status, 200);
  std::string upper = token;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string &path :
       {std::string("/feed.xml"), std::string("/"), path_of(WALK), "/" + token,
        "/" + token.substr(0, 31) + path_of(WALK), upper == token ? std::string("/x") : "/" + upper + "/feed.xml"})
    EXPECT_EQ(curl(s.url(path)).status, 404) << path;
}

TEST(Serve, RefusesWhatTheFeedCouldNotName) {
  temp_dir root;
  const std::string dir = sample(root);
  const result any = run({"serve", dir, "--listen", "[::]:0"});  // refused before anything is bound
  EXPECT_EQ(any.code, 2);
  EXPECT_NE(any.err.find("--listen [::]:0 listens on every address, which the feed's URLs cannot name"),
            std::string::npos)
      << any.err;
  const result both = run({"serve", dir, "--private", "--base-url", BASE});
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("serve: --private serves under a path of its own"), std::string::npos) << both.err;
}

// The private path is kept beside the folder's probe cache, readable by its
// owner only, so that a subscribed phone keeps working from run to run;
// --new-token replaces it, and the old path then leads nowhere.
TEST(Serve, PrivatePathIsKeptUntilANewTokenIsAsked) {
  temp_dir root;
  const std::string dir = sample(root), cache = root / "cache";
  std::string first;
  {
    server_proc s({dir, "-q", "--private"}, cache);
    first = served_path(s, s.start_line());
    ASSERT_EQ(first.size(), 1 + 32 + 9u) << s.start_line();
  }
  server_proc again({dir, "-q", "--private"}, cache);
  EXPECT_EQ(served_path(again, again.start_line()), first);
  again.stop();
  std::vector<std::string> tokens;
  if (DIR *d = opendir((cache + "/podcastfeed").c_str())) {
    while (const dirent *e = readdir(d))
      if (std::string(e->d_name).find(".token") != std::string::npos) tokens.push_back(e->d_name);
    closedir(d);
  }
  ASSERT_EQ(tokens.size(), 1u);
  struct stat st = {};
  ASSERT_EQ(stat((cache + "/podcastfeed/" + tokens[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(cache + "/podcastfeed/" + tokens[0]), first.substr(1, 32) + "\n");
  server_proc renewed({dir, "-q", "--private", "--new-token"}, cache);
  const std::string fresh = served_path(renewed, renewed.start_line());
  EXPECT_NE(fresh, first);
  EXPECT_EQ(curl(renewed.url(fresh)).status, 200);
  EXPECT_EQ(curl(renewed.url(first)).status, 404);
  // A path of the token's length that differs only in its last character.
  std::string near = fresh;
  near[32] = near[32] == '0' ? '1' : '0';
  EXPECT_EQ(curl(renewed.url(near)).status, 404);
  const result alone = run({"serve", dir, "--new-token"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_NE(alone.err.find("serve: --new-token goes with --private"), std::string::npos) << alone.err;
}

// IPv6: the loopback address in brackets, named so in the feed's URLs.
TEST(Serve, ListensOnIpv6Loopback) {
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool have_v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!have_v6) GTEST_SKIP() << "this machine has no IPv6 loopback";
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir, "-q", "--listen", "[::1]:0"});
  EXPECT_EQ(s.start_line(), "podcastfeed: serving 3 episodes at " + s.url("/feed.xml") + "\n");
  EXPECT_EQ(s.url("").rfind("http://[::1]:", 0), 0u);
  const reply got = curl(s.url("/feed.xml"));
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("url=\"" + s.url(path_of(WALK)) + "\""), std::string::npos) << got.body;
  EXPECT_EQ(curl(s.url(path_of(WALK))).body, read_file(dir + "/" + WALK));
  for (const char *bad : {"[::1]", "::1:80", "[::1]:99999", "[zz::1]:0"}) {
    const result r = run({"serve", dir, "--listen", bad});
    EXPECT_EQ(r.code, 2) << bad;
  }
}

// serve takes the scanning commands' options: the title, the order, the
// tags and the rest, as scan does; the page file, --force and --json it
// does not.
TEST(Serve, TakesTheScanOptions) {
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir, "-q", "--title", "Served <Title>", "--order", "newest", "--no-tags"});
  const reply got = curl(s.url("/feed.xml"));
  ASSERT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("<title>Served &lt;Title&gt;</title>"), std::string::npos) << got.body;
  // Newest first: the night walk (18 May) before the rain (11 May) before the theme (4 May).
  const std::size_t walk = got.body.find("<title>Night Walk (live)</title>"),
                    rain = got.body.find("<title>Rain on the Roof</title>");
  ASSERT_NE(walk, std::string::npos) << got.body;
  EXPECT_LT(walk, rain);
  for (const char *taken_by_scan : {"--page", "--force", "--json"}) {
    const result r = run({"serve", dir, taken_by_scan, root / "x"});
    EXPECT_EQ(r.code, 2) << taken_by_scan;
    EXPECT_NE(r.err.find("serve: unknown option"), std::string::npos) << r.err;
  }
}

namespace {

// The descriptors a process holds open.
std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// One GET of bytes [first, last] of `path` on its own connection: whether
// the answer was a 206 with exactly those bytes of `file`.
bool range_read(int port, const std::string &path, const std::string &file, std::uint64_t first, std::uint64_t last) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(first) +
                            "-" + std::to_string(last) + "\r\nConnection: close\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16384];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const std::size_t body = got.find("\r\n\r\n");
  return got.rfind("HTTP/1.1 206 ", 0) == 0 && body != std::string::npos &&
         got.compare(body + 4, std::string::npos, file, first, last - first + 1) == 0 &&
         got.size() - body - 4 == last - first + 1;
}

}  // namespace

// 200 clients at once, each reading ranges of an hour-long file for 10 s on
// loopback: every answer right, and no descriptor left open after.
TEST(ServeLoad, TwoHundredClientsReadRangesOfAnHourLongFile) {
  temp_dir root;
  const std::string dir = root / "show";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // An hour of CBR frames: the 3 s test file's, over and over.
  const std::string piece = read_file(data("cbr128_44k.mp3"));
  std::string hour;
  for (int i = 0; i < 1200; ++i) hour += piece;
  write_file(dir + "/hour.mp3", hour);
  server_proc s({dir, "-q"});
  const std::size_t before = open_descriptors(s.pid());
  ASSERT_GT(before, 0u);
  std::atomic<long> good{0}, bad{0};
  const auto end = clock_type::now() + std::chrono::seconds(10);
  std::vector<std::thread> clients;
  for (int c = 0; c < 200; ++c)
    clients.emplace_back([&, c] {
      std::uint64_t seed = std::uint64_t{0x9E3779B97F4A7C15} * static_cast<std::uint64_t>(c + 1);
      for (int k = 0; k < 1000 && clock_type::now() < end; ++k) {
        seed = seed * std::uint64_t{6364136223846793005} + std::uint64_t{1442695040888963407};
        const std::uint64_t first = (seed >> 11) % hour.size(), len = 1 + (seed >> 40) % 65536;
        const std::uint64_t last = std::min<std::uint64_t>(first + len - 1, hour.size() - 1);
        (range_read(s.port(), "/hour.mp3", hour, first, last) ? good : bad)++;
      }
    });
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(good.load(), 200);
  // The server closes each connection as it ends; give it a moment.
  const auto settle = clock_type::now() + std::chrono::seconds(5);
  while (open_descriptors(s.pid()) > before && clock_type::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(open_descriptors(s.pid()), before);
  EXPECT_EQ(curl(s.url("/feed.xml")).status, 200);
}

// The folder is watched: a file copied in slowly is served once the folder
// has been still for --min-age seconds, whole; a removed one goes. Every
// feed served meanwhile lists the new file at its full length or not at all.
TEST(ServeWatch, ChangesAreServedOnceTheFolderIsStill) {
  temp_dir root;
  const std::string dir = sample(root), added = dir + "/Episode 04 - Added.mp3";
  server_proc s({dir, "--min-age", "1"});
  const std::string whole = read_file(data("cbr128_44k.mp3"));
  const auto feed = [&] { return curl(s.url("/feed.xml")).body; };
  const std::string listed = "length=\"" + std::to_string(whole.size()) + "\"";
  // Written in four parts, 0.4 s apart: never still for a second until done.
  for (std::size_t part = 0; part < 4; ++part) {
    const std::size_t from = part * whole.size() / 4, to = (part + 1) * whole.size() / 4;
    std::FILE *f = std::fopen(added.c_str(), part == 0 ? "wb" : "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(whole.data() + from, 1, to - from, f), to - from);
    std::fclose(f);
    const std::string now = feed();
    EXPECT_EQ(now.find("Episode 04 - Added"), std::string::npos) << "served while still being written";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  std::string got;
  const auto until = clock_type::now() + std::chrono::seconds(20);
  while ((got = feed()).find("Episode 04 - Added") == std::string::npos && clock_type::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_NE(got.find("<title>Episode 04 - Added</title>"), std::string::npos) << got << s.err();
  EXPECT_NE(got.find(listed), std::string::npos) << got;
  EXPECT_EQ(curl(s.url("/Episode%2004%20-%20Added.mp3")).body, whole);
  EXPECT_NE(s.err().find("podcastfeed: the folder changed; serving 4 episodes"), std::string::npos) << s.err();
  ASSERT_EQ(unlink(added.c_str()), 0);
  const auto gone = clock_type::now() + std::chrono::seconds(20);
  while ((got = feed()).find("Episode 04 - Added") != std::string::npos && clock_type::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.find("Episode 04 - Added"), std::string::npos) << got;
  EXPECT_EQ(curl(s.url("/Episode%2004%20-%20Added.mp3")).status, 404);
}

// The show's page in a real browser, headless Chromium: one player per
// episode with its enclosure as the source; the first player's media loads
// its metadata through a Range request, which the server's log shows; the
// page fits a phone's width and a desktop's without scrolling sideways.
TEST(ServeBrowser, ThePageWorksInChromium) {
  ASSERT_TRUE(file_exists(std::string(PF_BROWSER_MODULES) + "/playwright-core"))
      << "playwright-core is not in " << PF_BROWSER_MODULES
      << ": run tests/readers/install-node.sh (the test command does)";
  temp_dir root, shots;
  const std::string dir = sample(root);
  server_proc s({dir});
  int code = 0;
  const std::string out = run_capture({"/usr/bin/env", "NODE_PATH=" + std::string(PF_BROWSER_MODULES), "node",
                                       PF_BROWSER_CHECK, s.url("/"), shots.path()},
                                      code, false, 90);
  ASSERT_EQ(code, 0) << out;
  const std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> doc(yyjson_read(out.data(), out.size(), 0),
                                                                    &yyjson_doc_free);
  yyjson_val *r = yyjson_doc_get_root(doc.get());
  ASSERT_TRUE(yyjson_is_obj(r)) << out;
  EXPECT_EQ(yyjson_get_int(yyjson_obj_get(r, "status")), 200);
  yyjson_val *players = yyjson_obj_get(r, "players");
  ASSERT_EQ(yyjson_arr_size(players), 3u) << out;
  // In the feed's order, each with its enclosure's URL and type.
  const std::pair<const char *, const char *> want[] = {{RAIN, "audio/x-m4a"},
                                                        {WALK, "audio/mpeg"},
                                                        {THEME, "audio/mpeg"}};
  for (std::size_t i = 0; i < 3; ++i) {
    yyjson_val *p = yyjson_arr_get(players, i);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(p, "kind")), "audio");
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(p, "preload")), "none");
    yyjson_val *src = yyjson_arr_get(yyjson_obj_get(p, "sources"), 0);
    EXPECT_EQ(yyjson_get_str(yyjson_obj_get(src, "src")), s.url(path_of(want[i].first)));
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(src, "type")), want[i].second);
  }
  EXPECT_GT(yyjson_get_num(yyjson_obj_get(r, "duration")), 0.0) << out;
  EXPECT_NE(s.err().find(" 206 "), std::string::npos) << s.err();
  for (const char *width : {"phone", "desktop"}) {
    yyjson_val *w = yyjson_obj_get(yyjson_obj_get(r, "widths"), width);
    EXPECT_TRUE(yyjson_get_bool(yyjson_obj_get(w, "fits"))) << width << " " << out;
    const std::string shot = yyjson_get_str(yyjson_obj_get(w, "screenshot"));
    ASSERT_TRUE(file_exists(shot)) << shot;
    EXPECT_EQ(read_file(shot).substr(1, 3), "PNG");
  }
}

// A connection stays open for the next request, as HTTP/1.1 has it: a podcast
// app fetching the feed and its art, or a player seeking, pays one connect.
TEST(Serve, KeepsTheConnectionForTheNextRequest) {
  temp_dir root, io;
  const std::string dir = sample(root);
  server_proc s({dir, "-q"});
  int code = 0;
  run_capture({"/bin/sh", "-c",
               "curl -sv --noproxy '*' --max-time 10 -o /dev/null -o /dev/null '" + s.url("/feed.xml") + "' '" +
                   s.url(path_of(WALK)) + "' 2>'" + (io / "log") + "'"},
              code);
  EXPECT_EQ(code, 0);
  const std::string log = read_file(io / "log");
  EXPECT_NE(log.find("Re-using existing connection"), std::string::npos) << log;
  EXPECT_EQ(log.find("< Connection: close"), std::string::npos) << log;
}

// With -o, the feed file is published at the start and again after each
// change, through scan -o's safe publishing; the served feed is that file.
TEST(ServeWatch, PublishesTheFeedFileAfterEachChange) {
  temp_dir root;
  const std::string dir = sample(root), file = dir + "/feed.xml";
  server_proc s({dir, "--min-age", "1", "-o", file});
  ASSERT_TRUE(file_exists(file)) << s.err();
  EXPECT_EQ(curl(s.url("/feed.xml")).body, read_file(file));
  write_file(dir + "/Episode 04 - Added.mp3", read_file(data("cbr128_44k.mp3")));
  const auto until = clock_type::now() + std::chrono::seconds(20);
  while (read_file(file).find("Episode 04 - Added") == std::string::npos && clock_type::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string published = read_file(file);
  EXPECT_NE(published.find("<title>Episode 04 - Added</title>"), std::string::npos) << published << s.err();
  EXPECT_EQ(curl(s.url("/feed.xml")).body, published);
  // Its own writes start no new round: the file stays as it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(read_file(file), published);
  const std::string log = s.err();
  std::size_t rounds = 0;
  for (std::size_t at = log.find("the folder changed"); at != std::string::npos;
       at = log.find("the folder changed", at + 1))
    ++rounds;
  EXPECT_EQ(rounds, 1u) << log;
}

namespace {

// This machine's first IPv4 address that is up and not loopback, or "".
std::string network_address() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (const ifaddrs *i = list; i && out.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char host[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, host, sizeof host))
      out = host;
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

// Every address with a private path, as a phone on the same network is
// given it: the feed names the machine's network address, and answers there.
TEST(Serve, EveryAddressNamesTheMachinesNetworkAddress) {
  const std::string host = network_address();
  if (host.empty()) GTEST_SKIP() << "this machine has no network address but loopback";
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir, "-q", "--listen", "0.0.0.0:0", "--private"});
  EXPECT_EQ(s.url("").rfind("http://" + host + ":", 0), 0u) << s.start_line();
  const std::string feed = served_path(s, s.start_line());
  ASSERT_EQ(feed.size(), 1 + 32 + 9u) << s.start_line();
  const reply got = curl(s.url(feed));
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("url=\"" + s.url(feed.substr(0, 33) + path_of(WALK)) + "\""), std::string::npos) << got.body;
  // Loopback reaches it too.
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(s.port()) + feed).status, 200);
}

// A client that starts a request and then sends nothing more is cut off
// after the idle limit (30 s), and the server answers others meanwhile.
TEST(Serve, CutsOffASlowClient) {
  temp_dir root;
  const std::string dir = sample(root);
  server_proc s({dir, "-q"});
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval tv{45, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(s.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  const std::string start = "GET /feed.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n";  // never ended
  ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  const auto begin = clock_type::now();
  EXPECT_EQ(curl(s.url("/feed.xml")).status, 200);
  char buf[256];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);  // 0: closed by the server
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - begin).count();
  close(fd);
  EXPECT_LE(n, 0);
  EXPECT_LT(waited, 40);
  EXPECT_GE(waited, 20);
}
