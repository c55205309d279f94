// sidecar get and sidecar set: the JSON sidecar of a media file. set merges
// the members it is given into the sidecar there, and refuses what would
// overwrite the show's file, make a sidecar of no file, or give an episode
// a GUID that another one of the folder has.
#include <dirent.h>
#include <podcastfeed.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "json.h"
#include "json_read.h"
#include "media_ext.h"
#include "options.h"
#include "warn.h"

namespace {

constexpr std::size_t SIDECAR_MAX = 65535;  // the most feed_sidecar_read returns
const char ARGUMENT[] = "sidecar set: JSON argument";

int sidecar_get(const std::vector<std::string> &operands) {
  if (operands.size() != 2)
    usage_error(operands.size() < 2 ? "sidecar get: missing MEDIA" : "sidecar get: too many operands");
  const std::string &media = operands[1];
  feed_channel_reset();  // a fresh process: this only empties the error text
  const char *text = feed_sidecar_read(media.c_str());
  if (*feed_last_error()) return library_failure();
  if (!*text) {
    std::fprintf(stderr, "podcastfeed: %s has no sidecar\n", media.c_str());
    return EXIT_DIFFERENT;
  }
  std::printf("%s\n", text);
  return EXIT_OK;
}

// Refuses a media path whose sidecar would overwrite something else (the
// media file itself, the show's podcast.json) or belong to no file; 0 to go on.
int check_media(const std::string &media, const std::string &side) {
  if (side == media)
    return failure("sidecar set: " + media + " is itself a sidecar's name (.json); name the media file instead");
  if (base_name(side) == "podcast.json")
    return failure("sidecar set: the sidecar of " + media + " would be " + side +
                   ", the show's file; edit podcast.json for the show, or rename the media file");
  struct stat st = {};
  if (stat(media.c_str(), &st) != 0)
    return failure("sidecar set: " + media + ": " + std::strerror(errno) +
                   "; a sidecar goes beside an existing media file, so check the name");
  if (!S_ISREG(st.st_mode)) return failure("sidecar set: " + media + " is not a regular file; name a media file");
  if (!is_media_name(base_name(media).c_str(), true))
    warn(media + " is not a file the scan takes (" + scan_kinds() + "): its sidecar is written, but no scan reads it");
  return EXIT_OK;
}

// The sidecar there now, as an object into which to merge: `root` stays
// null when there is none. 0, or the exit code of a sidecar that cannot be
// merged into.
int read_existing(const std::string &side, doc_ptr &doc, yyjson_val *&root) {
  std::string text;
  const read_result r = read_regular(side, text, SIDECAR_MAX);
  switch (r.status) {
    case read_result::ok: break;
    case read_result::open_failed:
      if (r.error == ENOENT) return EXIT_OK;
      [[fallthrough]];
    case read_result::read_failed: return failure("sidecar set: cannot read " + side + ": " + std::strerror(r.error));
    case read_result::not_regular:
    case read_result::no_writer:  // a stream's status: a regular file's read never gives it
      return failure("sidecar set: " + side + " is not a regular file; move it away first");
    case read_result::too_big:
      return failure("sidecar set: " + side + " is over 65535 bytes; --replace writes a new sidecar over it");
  }
  std::string error;
  root = read_object(side, text, doc, error);
  return root ? EXIT_OK : failure(error + "; correct it, or --replace writes a new sidecar over it");
}

// `base`'s members (none when it is null), then each member of `given`:
// replacing the member of its name in place, appended when there is none,
// and removing it when it is null.
yyjson_mut_val *merged(yyjson_mut_doc *out, yyjson_val *base, yyjson_val *given) {
  yyjson_mut_val *obj = base ? yyjson_val_mut_copy(out, base) : yyjson_mut_obj(out);
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(given);
  while (obj && (key = yyjson_obj_iter_next(&it))) {
    yyjson_val *val = yyjson_obj_iter_get_val(key);
    if (yyjson_is_null(val)) {
      yyjson_mut_obj_remove_keyn(obj, yyjson_get_str(key), yyjson_get_len(key));
      continue;
    }
    yyjson_mut_val *k = yyjson_val_mut_copy(out, key), *v = yyjson_val_mut_copy(out, val);
    if (!k || !v || (!yyjson_mut_obj_replace(obj, k, v) && !yyjson_mut_obj_add(obj, k, v))) return nullptr;
  }
  return obj;
}

// `base`'s members that `given` does not name.
yyjson_mut_val *kept(yyjson_mut_doc *out, yyjson_val *base, yyjson_val *given) {
  yyjson_mut_val *obj = base ? yyjson_val_mut_copy(out, base) : yyjson_mut_obj(out);
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(given);
  while (obj && (key = yyjson_obj_iter_next(&it)))
    yyjson_mut_obj_remove_keyn(obj, yyjson_get_str(key), yyjson_get_len(key));
  return obj;
}

bool text_of(const yyjson_mut_val *val, std::string &out) {
  char *text = val ? yyjson_mut_val_write(val, YYJSON_WRITE_NOFLAG, nullptr) : nullptr;
  if (!text) return false;
  out = text;
  std::free(text);
  return true;
}

// What sidecar set writes, and the two parts it checks, each under its own
// name: the members given (less those set to null) and the members of the
// sidecar there that the given ones leave as they are.
struct set_texts {
  std::string given, kept, merged;
};
bool make_texts(yyjson_val *old, yyjson_val *given, set_texts &t) {
  const mut_doc_ptr out{yyjson_mut_doc_new(nullptr)};
  return out && text_of(merged(out.get(), nullptr, given), t.given) && text_of(kept(out.get(), old, given), t.kept) &&
         text_of(merged(out.get(), old, given), t.merged);
}

// The media files of `media`'s folder that the scan takes, `media` aside,
// as paths beside it, in name order.
std::vector<std::string> other_media(const std::string &media) {
  const std::size_t slash = media.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? "" : media.substr(0, slash + 1);
  std::vector<std::string> out;
  DIR *d = opendir(prefix.empty() ? "." : prefix.c_str());
  while (const dirent *e = d ? readdir(d) : nullptr)
    if (e->d_type != DT_DIR && is_media_name(e->d_name, true) && e->d_name != base_name(media))
      out.push_back(prefix + e->d_name);
  if (d) closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Warns of each media file that shares `side`, and refuses `guid` (unless
// empty) when such a file would get it too or another file's own sidecar
// has it; 0 to go on.
int check_folder(const std::string &media, const std::string &side, const std::string &guid) {
  for (const std::string &other : other_media(media)) {
    const std::string other_side = sidecar_of(other);
    if (other_side == side) {
      warn(side + " is also the sidecar of " + other + ": what sidecar set writes there applies to both");
      if (guid.empty()) continue;
      return failure("sidecar set: " + other + " shares " + side + ", so both episodes would have the GUID \"" + guid +
                     "\"; rename one of them so that each has a sidecar of its own");
    }
    std::string text;
    if (guid.empty() || read_regular(other_side, text, SIDECAR_MAX).status != read_result::ok) continue;
    const doc_ptr doc = parse_json(text.c_str());
    if (json_str(root_of(doc), "guid") == guid)
      return failure("sidecar set: the GUID \"" + guid + "\" is already " + other + "'s, in " + other_side +
                     "; give each episode a GUID of its own");
  }
  return EXIT_OK;
}

int sidecar_set(const std::vector<std::string> &operands, bool replace) {
  if (operands.size() != 3)
    usage_error(operands.size() < 3 ? "sidecar set: missing MEDIA or JSON" : "sidecar set: too many operands");
  const std::string &media = operands[1], &json = operands[2], side = sidecar_of(media);
  if (const int rc = check_media(media, side)) return rc;
  std::string error;
  doc_ptr given_doc, old_doc;
  yyjson_val *given = read_object(ARGUMENT, json, given_doc, error), *old = nullptr;
  if (!given) return failure(error);
  if (!replace)
    if (const int rc = read_existing(side, old_doc, old)) return rc;
  set_texts t;
  if (!make_texts(old, given, t)) return failure("out of memory");
  // The members given are checked as the argument's, the ones kept as the file's.
  episode_meta m, old_meta;
  bool is_object = false;
  bool ok = check_episode_meta("sidecar set", t.given.c_str(), m, is_object);
  if (!check_episode_meta(side, t.kept.c_str(), old_meta, is_object)) ok = false;
  if (!ok) return EXIT_TROUBLE;
  if (const int rc = check_folder(media, side, m.guid)) return rc;
  if (feed_sidecar_write(media.c_str(), t.merged.c_str()) != 0) return library_failure();
  return EXIT_OK;
}

}  // namespace

int cmd_sidecar(int argc, char **argv) {
  const plain_args args = read_plain_args(argc, argv, "--replace");  // sidecar set's one option
  const bool replace = args.flagged;
  if (args.help) {
    print_help();
    return EXIT_OK;
  }
  if (args.operands.empty()) usage_error("sidecar: missing get or set");
  const std::string &what = args.operands[0];
  if (what == "get" && replace) usage_error("sidecar get: --replace belongs to sidecar set");
  if (what == "get") return sidecar_get(args.operands);
  if (what == "set") return sidecar_set(args.operands, replace);
  usage_error("sidecar: unknown action '" + what + "' (get or set)");
}
