// The channel settings: a small table of accepted keys and their values.
#include "channel.h"

#include <cstring>

#include "internal.h"
#include "feed_options.h"

// Keeps the channel settings in a fixed array whose first s_channel_n entries are live, in the
// order their keys were first set. The setter checks key and value before it touches the array, so
// a rejected call leaves the table as it was; lookups and the JSON text read only the live
// entries.
pf_channel_entry s_channel[PF_CHANNEL_SLOTS];
int s_channel_n;

const char *channel_value(const char *key) noexcept {
  for (int i = 0; i < s_channel_n; ++i)
    if (std::strcmp(s_channel[i].key, key) == 0) return s_channel[i].value;
  return nullptr;
}

extern "C" int feed_channel_set(const char *key, const char *value) noexcept {
  feed_state_changed();
  if (!key || !*key || !value) {
    set_err("feed_channel_set: NULL args");
    return -1;
  }
  bool known = false;
  for (const char *k : PF_CHANNEL_KEYS) known = known || std::strcmp(k, key) == 0;
  // The podcast keys are accepted only while that profile is on.
  if (podcast_profile())
    for (const char *k : PF_PODCAST_CHANNEL_KEYS) known = known || std::strcmp(k, key) == 0;
  if (!known) {
    set_err("feed_channel_set: unknown key '%s'", key);
    return -1;
  }
  // The scan stops after PF_CHANNEL_VALUE_CAP bytes, so the longest value accepted is one byte
  // shorter, leaving room for its NUL.
  if (strnlen(value, PF_CHANNEL_VALUE_CAP) > PF_CHANNEL_VALUE_CAP - 1) {
    set_err("feed_channel_set: value too long for '%s'", key);
    return -1;
  }
  // A key already present keeps its slot and only its value changes, so keys stay unique and a
  // full table still takes updates.
  pf_channel_entry *slot = nullptr;
  for (int i = 0; i < s_channel_n && !slot; ++i)
    if (std::strcmp(s_channel[i].key, key) == 0) slot = &s_channel[i];
  if (!slot) {
    if (s_channel_n >= PF_CHANNEL_SLOTS) {
      set_err("feed_channel_set: too many keys");
      return -1;
    }
    slot = &s_channel[s_channel_n++];
    copy_cut(slot->key, key);
  }
  copy_cut(slot->value, value);
  clear_err();
  return 0;
}

// Room for every accepted key with a value of the greatest length whose every
// byte is written as "\u00XX", so the object is never cut.
constexpr std::size_t channel_json_cap() {
  std::size_t n = 2;  // braces
  const auto add = [&n](const char *k) {
    std::size_t klen = 0;
    while (k[klen]) ++klen;
    // The 6 is four quotes, a colon and a comma: "title" adds 5 + 6 plus its escaped value.
    n += klen + 6 + (PF_CHANNEL_VALUE_CAP - 1) * PF_JSON_ESC_MAX;  // "key":"value",
  };
  for (const char *k : PF_CHANNEL_KEYS) add(k);
  for (const char *k : PF_PODCAST_CHANNEL_KEYS) add(k);
  return n + 1;
}

// The text lives in one static buffer, which the next call overwrites.
extern "C" const char *feed_channel_json(void) noexcept {
  static char s_out[channel_json_cap()];
  std::memcpy(s_out, "{}", 3);
  mut_doc_ptr doc{yyjson_mut_doc_new(&PF_YYJSON_ALC)};
  if (!doc) return s_out;
  yyjson_mut_val *root = yyjson_mut_obj(doc.get());
  if (!root) return s_out;
  yyjson_mut_doc_set_root(doc.get(), root);
  for (int i = 0; i < s_channel_n; ++i) {
    // Keys outlive the document, so they are referenced rather than copied.
    yyjson_mut_val *val = yyjson_mut_strcpy(doc.get(), s_channel[i].value);
    if (!val) continue;
    yyjson_mut_obj_add(root, yyjson_mut_str(doc.get(), s_channel[i].key), val);
  }
  std::size_t len = 0;
  char *text = yyjson_mut_write_opts(doc.get(), YYJSON_WRITE_NOFLAG, &PF_YYJSON_ALC, &len, nullptr);
  // One value that is not valid UTF-8 fails the whole write, leaving "{}".
  if (!text) return s_out;
  if (len < sizeof s_out) {
    std::memcpy(s_out, text, len);
    s_out[len] = '\0';
  }
  PF_YYJSON_ALC.free(nullptr, text);
  return s_out;
}

extern "C" int feed_channel_reset(void) noexcept {
  feed_state_changed();
  // Old texts stay in the array, but a slot's key and value are both rewritten before it counts as
  // live again.
  s_channel_n = 0;
  clear_err();
  return 0;
}

void channel_state_reset() noexcept { s_channel_n = 0; }
