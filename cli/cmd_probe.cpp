// probe: one probe result per file, as a line of JSON.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "json.h"
#include "options.h"

int cmd_probe(int argc, char **argv) {
  const plain_args args = read_plain_args(argc, argv);
  if (args.help) {
    print_help();
    return EXIT_OK;
  }
  if (args.operands.empty()) usage_error("probe: missing FILE");
  int rc = EXIT_OK;
  for (const std::string &file : args.operands) {
    const char *result = media_probe(file.c_str());
    std::printf("%s\n", result);
    doc_ptr d = parse_json(result);
    if (!d || yyjson_obj_get(root_of(d), "error")) rc = EXIT_DIFFERENT;
  }
  return rc;
}
