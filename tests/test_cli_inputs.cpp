// The command's own inputs and its ends: a --config that is a FIFO with no
// writer or an endless device, dates with short years, and a write stopped
// by the file size limit, none of which may hang the command or leave a
// file behind; and a file name whose control bytes no message passes on.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace {

// The names in `dir` that are not `keep`: what a write left behind.
std::vector<std::string> strays(const std::string &dir, const std::vector<std::string> &keep) {
  std::vector<std::string> out;
  for (const std::string &n : names_in(dir))
    if (std::find(keep.begin(), keep.end(), n) == keep.end()) out.push_back(n);
  return out;
}

}  // namespace

TEST(CliInputs, ConfigThatIsAFifoWithoutWriterOrAnEndlessDevice) {
  temp_dir root;
  const std::string dir = copy_examples(root), fifo = root / "config.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The command waits for a writer a few seconds, not for ever.
  const result none = run({"stats", dir, "--config", fifo});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "podcastfeed: --config " + fifo + ": nothing opened it for writing within 5 seconds\n");
  // An endless device is read to a bound, not until memory runs out.
  const result zero = run({"stats", dir, "--config", "/dev/zero"});
  EXPECT_EQ(zero.code, 2);
  EXPECT_EQ(zero.err, "podcastfeed: --config /dev/zero: over 1 MiB, which no scan configuration needs\n");
  // A process substitution (a pipe with a writer) still works.
  const std::string cmd = std::string("bash -c '") + PF_CLI_PATH + " stats " + dir +
                          " --config <(echo {\\\"playlist_name\\\":\\\"Piped\\\"}) >" + (root / "out") + " 2>&1'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(root / "out");
  EXPECT_NE(read_file(root / "out").find("title:     Piped"), std::string::npos) << read_file(root / "out");
}

TEST(CliInputs, PubDatesNeedFourDigitYears) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  write_file(dir + "/" + stem_of(WALK) + ".json", R"({"pubDate":"0999-06-01"})");
  const result r = run(scan_to(dir, feed));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("member \"pubDate\" is not an RFC 1123 or ISO 8601 date: 0999-06-01 (a year has four digits, "
                       "from 1000 to 9999)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(feed));
}

// A standard output that cannot take the feed is a failure, said once,
// and no summary follows it.
TEST(CliInputs, AFeedStandardOutputCannotTakeFails) {
  temp_dir root;
  const std::string dir = copy_examples(root), err = root / "err";
  const std::string cmd =
      std::string(PF_CLI_PATH) + " scan " + dir + " --base-url " + BASE + " --no-cache >/dev/full 2>" + err;
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2) << read_file(err);
  EXPECT_EQ(read_file(err), BASE_WARNING + "podcastfeed: cannot write the feed to standard output\n");
}

// Past the file size limit the write fails with a message, not SIGXFSZ, and
// nothing is left beside the feed.
TEST(CliInputs, AWriteOverTheFileSizeLimitFailsCleanly) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  const std::string cmd = "bash -c 'ulimit -f 1; exec " + std::string(PF_CLI_PATH) + " scan " + dir + " --base-url " +
                          BASE + " -o " + feed + " --no-cache' >" + (root / "out") + " 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2) << read_file(root / "out");
  EXPECT_NE(read_file(root / "out").find("podcastfeed: feed_generate_to: short write to " + feed), std::string::npos)
      << read_file(root / "out");
  EXPECT_EQ(strays(root.path(), {"media", "out"}), std::vector<std::string>{});
}

// A file's name may hold control characters, such as the escape that sets a
// terminal's title or a C1 CSI in UTF-8: the messages and the text report
// that name the file show each as '?', and keep their own line ends.
TEST(CliInputs, ControlBytesOfANameReachNoTerminal) {
  temp_dir root;
  const std::string dir = copy_examples(root), hostile =
                                                   "Night\x1b]0;owned\a\r\xc2\x9b"
                                                   "2J";
  ASSERT_EQ(std::rename((dir + "/" + WALK).c_str(), (dir + "/" + hostile + ".mp3").c_str()), 0);
  // No C0 control but the line end, no DEL, and no C1 (CSI) in UTF-8.
  const auto only_line_ends = [](const std::string &text) {
    return text.find("\xc2\x9b") == std::string::npos && std::none_of(text.begin(), text.end(), [](char c) {
             return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f;
           });
  };
  const result report = run({"validate", dir, "--base-url", BASE, "--strict"});
  EXPECT_NE(report.out.find("(Night?]0;owned???2J.mp3)"), std::string::npos) << report.out;
  EXPECT_TRUE(only_line_ends(report.out)) << report.out;
  EXPECT_TRUE(only_line_ends(report.err)) << report.err;

  write_file(dir + "/" + hostile + ".json", "{");
  const result refused = run(scan_to(dir, root / "feed.xml"));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("podcastfeed: " + dir + "/Night?]0;owned???2J.json:1:2: "), std::string::npos)
      << refused.err;
  EXPECT_TRUE(only_line_ends(refused.err)) << refused.err;
  EXPECT_EQ(refused.err.back(), '\n');
}
