// Running the built podcastfeed command in the tests, and the sample media
// its cases work on: shared by every program that tests the command.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <podcastfeed.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support.h"

extern char **environ;

namespace cli_test {

inline const std::string BASE = "https://media.example.org/demo";
// 2023-11-14 22:13:20 UTC, as --build-date @1700000000 gives it.
inline constexpr char BUILD_DATE[] = "Tue, 14 Nov 2023 22:13:20 GMT";
// 2026-06-01 10:00:00 UTC: the sample files' modification time, one second apart.
constexpr std::time_t JUNE_1 = 1780308000;

struct result {
  int code = -1;
  std::string out, err;
};

// Runs the command with `args` and the test's environment less
// SOURCE_DATE_EPOCH, plus `env`; standard input is /dev/null.
inline result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  temp_dir io;
  const std::string out = io / "out", err = io / "err";
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "SOURCE_DATE_EPOCH=", 18) != 0) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  // The probe cache goes to a folder of this run unless the case names one.
  if (std::none_of(env.begin(), env.end(), [](const std::string &e) { return e.rfind("XDG_CACHE_HOME=", 0) == 0; }))
    envs.insert(envs.begin(), "XDG_CACHE_HOME=" + (io / "cache"));
  std::vector<char *> argv{const_cast<char *>(PF_CLI_PATH)}, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  result r;
  const int rc = posix_spawn(&pid, PF_CLI_PATH, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  if (rc != 0) return r;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the command died: status " << status;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

inline void set_mtime(const std::string &path, std::time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline std::time_t mtime_of(const std::string &path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}

inline const char *const THEME = "The Band - Opening Theme (Official Audio).mp3";
inline const char *const RAIN = "Episode 02 - Rain on the Roof [x7Kq9Lm2Pw0].m4a";
inline const char *const WALK = "Episode 03 - Night Walk (LIVE) -.mp3";

inline std::string stem_of(const std::string &media) { return media.substr(0, media.rfind('.')); }

enum class metadata { full, bare };

// A copy of the sample media in `root`/media, every file dated in name order.
// `bare` leaves out what only the command reads (podcast.json and the
// sidecars' episode members), so that the library's scan alone makes the
// same feed.
inline std::string copy_examples(const temp_dir &root, metadata m = metadata::bare) {
  const std::string dir = root / "media";
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::vector<std::string> names;
  DIR *d = opendir(PF_EXAMPLES);
  EXPECT_NE(d, nullptr);
  while (const dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  std::time_t t = JUNE_1;
  for (const std::string &n : names) {
    const bool json = n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0;
    if (m == metadata::bare && json) continue;
    write_file(dir + "/" + n, read_file(std::string(PF_EXAMPLES) + "/" + n));
    set_mtime(dir + "/" + n, t++);
  }
  if (m == metadata::bare) {
    write_file(dir + "/" + stem_of(THEME) + ".json",
               R"({"thumbnail":"https://media.example.org/demo/art/theme.jpg","author":"The Band"})");
    write_file(dir + "/" + stem_of(RAIN) + ".json",
               R"({"thumbnail":"https://media.example.org/demo/art/rain.jpg","author":"Field Notes"})");
  }
  return dir;
}

// A file name as it must appear in a URL: every byte but letters, digits and
// "-._~" percent-encoded (RFC 3986's unreserved characters).
inline std::string quoted(const std::string &name) {
  std::string out;
  char hex[4];
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The show's GUID for a feed URL as Python's uuid module makes it: the
// version 5 UUID, under the podcast namespace's UUID, of the URL without its
// scheme and trailing '/'. An oracle independent of the command's libuuid.
inline std::string podcast_guid(const std::string &feed_url) {
  temp_dir io;
  const std::string script = io / "guid.py", out = io / "out";
  write_file(script, R"(import re, sys, uuid
ns = uuid.UUID("ead4c236-bf58-58c6-a2c6-a6b28d128cb6")
print(uuid.uuid5(ns, re.sub(r"/+$", "", re.sub(r"^https?://", "", sys.argv[1]))), end="")
)");
  const std::string cmd = "/usr/bin/python3 " + script + " '" + feed_url + "' >" + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << feed_url;
  return read_file(out);
}

// Sets each loaded episode's GUID as the command sets one that no sidecar
// names: the episode's public URL under `base`, never a path of the folder;
// and the show's GUID, made from the feed URL the library gives it.
inline void guids_from_urls(const std::string &base = BASE) {
  for (int i = 0; i < feed_episode_count(); ++i) {
    const std::string url = feed_episode_field(i, "url");
    ASSERT_EQ(url.rfind(base + "/", 0), 0u) << url;
    ASSERT_EQ(feed_episode_set(i, "guid", url.c_str()), 0);
  }
  ASSERT_EQ(feed_channel_set("podcast_guid", podcast_guid(base + "/feed.xml").c_str()), 0);
}

// The library's options as the command sets them.
inline void command_options() {
  ASSERT_EQ(feed_option_set("profile", "podcast"), 0);
  ASSERT_EQ(feed_option_set("media", "tolerant"), 0);
}

// The library's own scan of `dir` with the command's options and the base
// URL the cases use, and the GUIDs the command gives.
inline void library_scan(const std::string &dir, const std::string &base = BASE) {
  command_options();
  const std::string config = "{\"base_url\":\"" + base + "\"}";
  ASSERT_EQ(feed_episode_scan(dir.c_str(), config.c_str()), 0) << feed_last_error();
  guids_from_urls(base);
}

// What scan says of the base URL the cases use: a reserved example domain.
inline const std::string BASE_WARNING = "podcastfeed: warning: the base URL " + BASE +
                                        " (from --base-url) is on a reserved example domain, which no podcast app "
                                        "can reach\n";

inline std::string library_feed(const std::string &dir) {
  library_scan(dir);
  EXPECT_EQ(feed_channel_set("lastBuildDate", BUILD_DATE), 0);
  return feed_generate();
}

inline std::vector<std::string> scan_to(const std::string &dir, const std::string &feed,
                                        std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"scan", dir, "--base-url", BASE, "-o", feed};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The show and items as python3-podcastparser reads them, plus the category
// through xmllint: one line per fact.
inline std::string read_back(const std::string &feed) {
  temp_dir io;
  const std::string script = io / "read.py", out = io / "out";
  write_file(script, R"(import sys, podcastparser
with open(sys.argv[1], "rb") as f:
    p = podcastparser.parse("file:" + sys.argv[1], f)
print("show", p["title"], "|", p["description"], "|", p.get("itunes_author"), "|", p["cover_url"])
for e in sorted(p["episodes"], key=lambda e: e["guid"]):
    print("item", e["guid"], "|", e["title"], "|", e["published"])
)");
  const std::string cmd = "xmllint --noout " + feed +
                          " && xmllint --xpath 'string(//channel/*[local-name()=\"category\"]/@text)' " + feed + " >" +
                          out + " && /usr/bin/python3 " + script + " " + feed + " >>" + out + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
  return read_file(out);
}

}  // namespace cli_test

using namespace cli_test;
