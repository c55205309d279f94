// probe: one probe result per file, as a line of JSON.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>

#include "cli.h"
#include "json.h"
#include "options.h"

int cmd_probe(int argc, char **argv) {
  if (wants_help(argc, argv)) {
    print_help();
    return EXIT_OK;
  }
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) usage_error("probe: missing FILE");
  int rc = EXIT_OK;
  for (int i = first; i < argc; ++i) {
    const char *result = media_probe(argv[i]);
    std::printf("%s\n", result);
    doc_ptr d = parse_json(result);
    if (!d || yyjson_obj_get(root_of(d), "error")) rc = EXIT_DIFFERENT;
  }
  return rc;
}
