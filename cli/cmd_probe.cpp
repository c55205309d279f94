// probe: one probe result per file, as a line of JSON; with --tags, what the
// file's tags say beside it.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "json.h"
#include "options.h"
#include "tags.h"

int cmd_probe(int argc, char **argv) {
  const plain_args args = read_plain_args(argc, argv, "--tags");  // probe's one option
  const bool tags = args.flagged;
  if (args.help) {
    print_help();
    return EXIT_OK;
  }
  if (args.operands.empty()) usage_error("probe: missing FILE");
  int rc = EXIT_OK;
  for (const std::string &file : args.operands) {
    std::string result = media_probe(file.c_str());
    doc_ptr d = parse_json(result.c_str());
    if (!d || yyjson_obj_get(root_of(d), "error")) rc = EXIT_DIFFERENT;
    // {"duration_s":...,"tags":{...}}: the tags as the last member.
    if (tags && !result.empty() && result.back() == '}')
      result.insert(result.size() - 1, ",\"tags\":" + tags_json(read_tags(file, true)));
    std::printf("%s\n", result.c_str());
  }
  return rc;
}
