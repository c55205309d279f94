// Every exported operation that allocates, with each of its allocations
// failing in turn, once and from then on: the call reports the failure, the
// state it leaves is the one its contract names, files stay byte for byte,
// and nothing leaks (LeakSanitizer checks at exit).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <yyjson.h>

#include "internal.h"
#include "lifecycle.h"
#include "probe_cache.h"
#include "support.h"

namespace {

bool json_array(const std::string &text) {
  yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
  const bool ok = doc && yyjson_is_arr(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  return ok;
}

struct alloc_case {
  const char *name;
  std::function<void(const temp_dir &)> setup;
  // Runs the operation; true when it reports success.
  std::function<bool(const temp_dir &)> call;
  // The messages a failure may give.
  std::vector<std::string> messages;
  // Checks what a failed call left; empty when the contract says nothing.
  std::function<void(const temp_dir &)> after_failure;
};

const char EP[] = R"({"file":"/nonexistent/a.mp3","title":"Rain & <Thunder>","image":"i.jpg","author":"A"})";

void two_episodes(const temp_dir &) {
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  ASSERT_EQ(feed_channel_set("title", "Show"), 0);
  ASSERT_EQ(feed_episode_add(EP), 0);
  ASSERT_EQ(feed_episode_add(R"({"file":"/nonexistent/b.mp3","title":"B"})"), 0);
  // Explicit URLs: the items have their enclosures though the files are not there.
  ASSERT_EQ(feed_episode_set(0, "url", "https://media.example.org/pod/a.mp3"), 0);
  ASSERT_EQ(feed_episode_set(1, "url", "https://media.example.org/pod/b.mp3"), 0);
  ASSERT_EQ(feed_episode_set(0, "pubDate", "Mon, 01 Jun 2026 10:00:00 GMT"), 0);
  ASSERT_EQ(feed_episode_set(1, "pubDate", "Tue, 02 Jun 2026 10:00:00 GMT"), 0);
}

void media_folder(const temp_dir &dir) {
  write_file(dir / "a.mp3", read_file(data("cbr128_44k.mp3")));
  write_file(dir / "b.m4a", read_file(data("aac_faststart.m4a")));
  write_file(dir / "a.json", R"({"thumbnail":"t.jpg","author":"A"})");
}

std::vector<alloc_case> cases() {
  return {
      {"feed_channel_set",
       [](const temp_dir &) { feed_channel_set("language", "en"); },
       [](const temp_dir &) { return feed_channel_set("title", std::string(3000, 't').c_str()) == 0; },
       {"out of memory"},
       [](const temp_dir &) { EXPECT_STREQ(feed_channel_json(), R"({"language":"en"})"); }},
      {"feed_episode_add",
       two_episodes,
       [](const temp_dir &) { return feed_episode_add(EP) == 0; },
       {"out of memory"},
       [](const temp_dir &) { EXPECT_EQ(feed_episode_count(), 2); }},
      {"feed_url_override",
       two_episodes,
       [](const temp_dir &) { return feed_url_override("a.mp3", "https://cdn.example.org/a.mp3") == 0; },
       {"out of memory"},
       nullptr},
      {"feed_generate",
       two_episodes,
       [](const temp_dir &) { return *feed_generate() != '\0'; },
       {"feed_generate: buffer growth failed", "out of memory"},
       nullptr},
      {"feed_generate_to",
       [](const temp_dir &dir) {
         two_episodes(dir);
         write_file(dir / "feed.xml", "published");
       },
       [](const temp_dir &dir) { return feed_generate_to((dir / "feed.xml").c_str()) == 0; },
       {"feed_generate_to: generate failed: feed_generate: buffer growth failed",
        "feed_generate_to: generate failed: out of memory"},
       [](const temp_dir &dir) {
         EXPECT_EQ(read_file(dir / "feed.xml"), "published");
         EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"feed.xml"});
       }},
      {"feed_stats_json",
       two_episodes,
       [](const temp_dir &) { return is_json_object(feed_stats_json()); },
       {},
       nullptr},
      {"feed_episode_scan",
       media_folder,
       [](const temp_dir &dir) {
         const std::string cfg = R"({"base_url":"https://media.example.org/x"})";
         return feed_episode_scan(dir.path().c_str(), cfg.c_str()) == 0;
       },
       {"feed_episode_scan: out of memory"},
       nullptr},
      // With threads reading ahead: their slots and windows, and the table of
      // the statuses of a folder of many names, when memory for them fails,
      // leave the files to be read in turn.
      {"feed_episode_scan_with_jobs",
       [](const temp_dir &dir) {
         media_folder(dir);
         for (int k = 0; k < 300; ++k) write_file(dir / ("n" + std::to_string(k) + ".txt"), "");
       },
       [](const temp_dir &dir) {
         const std::string cfg = R"({"base_url":"https://media.example.org/x","jobs":4})";
         return feed_episode_scan(dir.path().c_str(), cfg.c_str()) == 0;
       },
       {"feed_episode_scan: out of memory"},
       nullptr},
      // The cache file read on a thread while the folder is walked: when
      // memory for it fails, the scan runs as without a cache.
      {"feed_episode_scan_with_jobs_and_cache",
       [](const temp_dir &dir) {
         media_folder(dir);
         pf_probe_clock_shift_s = 60;  // the new files' probes count as settled, and are kept
         const std::string cfg = R"({"jobs":4,"probe_cache":")" + (dir / "probes") + "\"}";
         ASSERT_EQ(feed_episode_scan(dir.path().c_str(), cfg.c_str()), 0);
         probe_memo_reset();
       },
       [](const temp_dir &dir) {
         const std::string cfg = R"({"jobs":4,"probe_cache":")" + (dir / "probes") + "\"}";
         return feed_episode_scan(dir.path().c_str(), cfg.c_str()) == 0;
       },
       {"feed_episode_scan: out of memory"},
       nullptr},
      {"feed_sidecar_write",
       [](const temp_dir &dir) { write_file(dir / "a.json", R"({"old":1})"); },
       [](const temp_dir &dir) { return feed_sidecar_write((dir / "a.mp3").c_str(), R"({ "new" : [1, 2] })") == 0; },
       {"feed_sidecar_write: out of memory"},
       [](const temp_dir &dir) {
         EXPECT_EQ(read_file(dir / "a.json"), R"({"old":1})");
         EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
       }},
      {"feed_sidecar_read",
       [](const temp_dir &dir) { write_file(dir / "a.json", R"({"old":1})"); },
       [](const temp_dir &dir) { return std::string(feed_sidecar_read((dir / "a.mp3").c_str())) == R"({"old":1})"; },
       {"out of memory", "feed_sidecar_read: read error"},
       nullptr},
      // 0 or 1 (a rule fails: the files are not there, so no MIME type) is a
      // whole run of the rules; -1 is a failure.
      {"feed_validate",
       two_episodes,
       [](const temp_dir &) { return feed_validate() >= 0; },
       {"feed_generate: buffer growth failed", "out of memory"},
       nullptr},
      {"feed_validate_report_json",
       two_episodes,
       // Without memory the report leaves out what it cannot make, and stays JSON.
       [](const temp_dir &) { return json_array(feed_validate_report_json()); },
       {},
       nullptr},
      {"feed_diff",
       [](const temp_dir &dir) {
         two_episodes(dir);
         ASSERT_EQ(feed_generate_to((dir / "feed.xml").c_str()), 0);
       },
       [](const temp_dir &dir) {
         return std::string(feed_diff((dir / "feed.xml").c_str())).find("\"unchanged\":2") != std::string::npos;
       },
       {"feed_diff: out of memory"},
       nullptr},
      {"media_probe",
       nullptr,
       [](const temp_dir &) {
         return std::string(media_probe(data("vbr_xing.mp3").c_str())).find("duration_s") != std::string::npos;
       },
       {},
       nullptr},
  };
}

// Fails the n-th allocation of the call (and, persistent, all after it) for
// n = 1, 2, ... until the call runs out of allocations to fail.
void run_case(const alloc_case &c, bool persistent) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE(std::string(c.name) + (persistent ? ", persistent" : ", once") + ", allocation " + std::to_string(n));
    ASSERT_LT(n, 100000) << "no end to the allocations";
    state_reset();
    temp_dir dir;
    if (c.setup) c.setup(dir);
    pf_alloc_fail_persistent = persistent;
    pf_alloc_fail_at = n;
    const bool ok = c.call(dir);
    const bool injected = pf_alloc_fail_at == 0;
    const std::string message = feed_last_error();
    pf_alloc_fail_at = 0;
    pf_alloc_fail_persistent = pf_alloc_failing = false;
    if (!injected) {
      EXPECT_TRUE(ok) << message;  // fewer than n allocations: the call is whole
      return;
    }
    if (ok) continue;  // a failure the call could do without
    bool known = false;
    for (const std::string &m : c.messages) known = known || message == m;
    EXPECT_TRUE(known) << "unexpected message: " << message;
    if (c.after_failure) c.after_failure(dir);
  }
}

}  // namespace

class AllocationFailure : public testing::TestWithParam<std::size_t> {};

TEST_P(AllocationFailure, EachAllocationOnce) { run_case(cases()[GetParam()], false); }
TEST_P(AllocationFailure, EveryAllocationFromOneOn) { run_case(cases()[GetParam()], true); }

INSTANTIATE_TEST_SUITE_P(Operations, AllocationFailure, testing::Range<std::size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<std::size_t> &param) {
                           return std::string(cases()[param.param].name);
                         });
