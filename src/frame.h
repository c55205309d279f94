// The ground floor of the library: allocation and its fault hook, the
// yyjson allocator, the last-error text, path helpers and the owners of
// heap texts and JSON documents. It includes nothing of the project, so
// every other unit may build on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include <yyjson.h>

// ---------------------------------------------------------------------------
// Allocation. Every heap allocation of the library goes through pf_malloc,
// so that tests can make the N-th allocation from now fail.

void *pf_malloc(std::size_t n) noexcept;
void pf_free(void *p) noexcept;
// Grows or shrinks a pf_malloc block, keeping its bytes; null (the block
// left as it was) when the allocation fails, injected failures included.
void *pf_realloc(void *p, std::size_t n) noexcept;
// 0: no injected failure. N > 0: the N-th allocation from now fails, and
// every later one succeeds again, unless pf_alloc_fail_persistent is set:
// then every allocation from the N-th on fails. Atomic, as threads of a scan
// allocate too: the N-th allocation is then whichever thread's comes N-th.
extern std::atomic<long> pf_alloc_fail_at;
extern std::atomic<bool> pf_alloc_fail_persistent;
// Set once a persistent injected failure has begun.
extern std::atomic<bool> pf_alloc_failing;
// Size of the latest request to pf_malloc, for tests of growth policies.
extern std::atomic<std::size_t> pf_alloc_last_size;

// yyjson allocator that routes through pf_malloc.
extern const yyjson_alc PF_YYJSON_ALC;

struct text_free {
  void operator()(char *p) const noexcept { pf_free(p); }
};
using text_ptr = std::unique_ptr<char, text_free>;

struct doc_free {
  void operator()(yyjson_doc *d) const noexcept { yyjson_doc_free(d); }
};
using doc_ptr = std::unique_ptr<yyjson_doc, doc_free>;

struct mut_doc_free {
  void operator()(yyjson_mut_doc *d) const noexcept { yyjson_mut_doc_free(d); }
};
using mut_doc_ptr = std::unique_ptr<yyjson_mut_doc, mut_doc_free>;

// Parses a text with the default (strict) options; null when it does not
// parse or memory runs out.
yyjson_doc *pf_json_parse(const char *text, bool *no_memory = nullptr) noexcept;

// A member that counts: a non-empty text, the first of its name; else null.
inline const char *member_text(yyjson_val *obj, const char *name) noexcept {
  yyjson_val *v = yyjson_obj_get(obj, name);
  return yyjson_is_str(v) && yyjson_get_len(v) > 0 ? yyjson_get_str(v) : nullptr;
}

// ---------------------------------------------------------------------------
// The last-error text.

constexpr std::size_t PF_ERR_CAP = 2048;  // last-error text, with its NUL
extern char s_err[PF_ERR_CAP];

// Formats a message into s_err, cut at 2047 bytes. Formats from a copy, so an
// argument may be s_err itself.
__attribute__((format(printf, 1, 2))) void set_err(const char *fmt, ...) noexcept;
inline void clear_err() noexcept { s_err[0] = '\0'; }

// ---------------------------------------------------------------------------
// Path helpers and heap texts.

// Start of the last path component: one past the later of the last '/' and the
// last '\'. Points into `path`; a path ending in a separator gives "", and a
// null path a static "".
const char *base_name(const char *path) noexcept;

// New copy of `path` without its extension (text from the last '.', unless that
// '.' is the first character). Null when memory runs out; the error text is not
// touched. The caller frees it with pf_free.
char *strip_ext(const char *path) noexcept;

// Stores a copy of `text` in the heap text held by *slot, growing it as needed.
// 0, or -1 when memory runs out (the slot then holds nothing).
int set_grow(char **slot, const char *text) noexcept;

// Disarms the allocation fault hook and empties the error text.
void frame_reset() noexcept;
