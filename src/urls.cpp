// Public URLs and GUIDs: the base URL and local root, the overrides, and the
// derivation of each record's enclosure URL and GUID from them.
#include "urls.h"

#include <cstring>

#include "internal.h"

pf_url_override s_overrides[PF_MAX_OVERRIDES];
int s_override_n;
char *s_url_base;
char *s_url_local_root;
char *s_guid_prefix;

extern "C" int feed_url_base(const char *base, const char *local_root) noexcept {
  feed_state_changed();
  if (!base || !*base) {
    set_err("feed_url_base: NULL base");
    return -1;
  }
  if (set_grow(&s_url_base, base) != 0) {
    set_err("out of memory");
    return -1;
  }
  if (!local_root) {
    if (s_url_local_root) s_url_local_root[0] = '\0';
  } else if (set_grow(&s_url_local_root, local_root) != 0) {
    set_err("out of memory");
    return -1;
  }
  clear_err();
  return 0;
}

extern "C" int feed_url_override(const char *match, const char *url) noexcept {
  feed_state_changed();
  if (!match || !url) {
    set_err("feed_url_override: NULL args");
    return -1;
  }
  if (s_override_n >= PF_MAX_OVERRIDES) {
    set_err("feed_url_override: too many");
    return -1;
  }
  pf_url_override &o = s_overrides[s_override_n++];
  copy_cut(o.match, match);
  copy_cut(o.url, url);
  clear_err();
  return 0;
}

// "a/b" into a record text, cut at its capacity.
template <ep_text ID>
static void join_slash(pf_text<ID> &dst, const char *a, const char *b) noexcept {
  char joined[pf_text<ID>::cap];
  joined[0] = '\0';
  std::size_t len = append_cut(joined, sizeof joined, 0, a);
  len = append_cut(joined, sizeof joined, len, "/");
  len = append_cut(joined, sizeof joined, len, b);
  ep_text_store(dst, ID, joined, len);
}

void ep_derive_urls(pf_episode *ep) noexcept {
  // The base name serves the overrides and a derived URL only; a kept URL
  // without overrides needs no scan of the path.
  const bool kept = ep->url[0] || ep->url_explicit == 1;
  const char *name = s_override_n > 0 || !kept ? base_name(ep->file) : "";
  for (int i = 0; i < s_override_n; ++i) {
    const pf_url_override &o = s_overrides[i];
    if (std::strcmp(o.match, ep->file) == 0 || std::strcmp(o.match, name) == 0) {
      copy_cut(ep->url, o.url);
      if (!ep->guid[0]) copy_cut(ep->guid, ep->file);
      return;
    }
  }
  if (ep->url[0] || ep->url_explicit == 1) {
    if (!ep->guid[0]) copy_cut(ep->guid, ep->file);
    return;
  }
  const char *base = s_url_base ? s_url_base : "";
  const char *root = s_url_local_root ? s_url_local_root : "";
  const char *prefix = s_guid_prefix ? s_guid_prefix : "";
  if (*base && *root) {
    const char *rel = name;
    std::size_t rn = std::strlen(root);
    if (std::strncmp(ep->file, root, rn) == 0) {
      char next = ep->file[rn];
      if (next == '/' || next == '\\' || next == '\0') {
        rel = ep->file + rn;
        while (*rel == '/' || *rel == '\\') ++rel;
      }
    }
    text_ptr quoted{pf_quote(rel)};
    // Without memory for the encoded path the URL stays empty, so that the
    // next derivation tries again instead of keeping a wrong URL.
    if (quoted) join_slash(ep->url, base, quoted.get());
    else copy_cut(ep->url, "");
  } else {
    copy_cut(ep->url, ep->file);
  }
  if (*prefix) join_slash(ep->guid, prefix, name);
  else copy_cut(ep->guid, ep->file);
}

int urls_set_derived(const char *base, const char *local_root, const char *guid_prefix) noexcept {
  return set_grow(&s_url_base, base) != 0 || set_grow(&s_url_local_root, local_root) != 0 ||
                 set_grow(&s_guid_prefix, guid_prefix) != 0
             ? -1
             : 0;
}

void urls_state_reset() noexcept {
  s_override_n = 0;
  for (char **slot : {&s_url_base, &s_url_local_root, &s_guid_prefix}) {
    pf_free(*slot);
    *slot = nullptr;
  }
}
