// The ground floor: allocation and its fault hook, the yyjson allocator, the
// last-error text and the path helpers.
#include "frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Requests through pf_malloc and pf_realloc pass one failure check before they reach the C
// library, and the yyjson callbacks feed into the same check, so an armed failure hits JSON
// parsing as well as text copies. The hook's state is atomic and shared by all threads, while
// s_err is one plain buffer with no lock. frame_reset returns both to their unarmed, empty state.
char s_err[PF_ERR_CAP];

std::atomic<long> pf_alloc_fail_at;
std::atomic<bool> pf_alloc_fail_persistent;
std::atomic<bool> pf_alloc_failing;
std::atomic<std::size_t> pf_alloc_last_size;

namespace {
// Whether the injected failures make this allocation fail. Unarmed, it
// costs two loads; armed, the count is taken down by one step at a time,
// so that exactly one allocation is the N-th.
bool injected_failure() {
  if (pf_alloc_failing.load(std::memory_order_relaxed)) return true;
  for (long at = pf_alloc_fail_at.load(std::memory_order_relaxed); at > 0;) {
    // A failed exchange reloads `at`, so the loop condition is tested again and a count another
    // thread took to 0 ends the loop. Armed with 3, two calls take it to 2 and 1 and succeed; the
    // third sees 1 and fails.
    if (!pf_alloc_fail_at.compare_exchange_weak(at, at - 1, std::memory_order_relaxed)) continue;
    if (at != 1) return false;
    // The count is 0 from here on, so only this latch makes later calls fail.
    pf_alloc_failing = pf_alloc_fail_persistent.load();
    return true;
  }
  return false;
}
}  // namespace

void *pf_malloc(std::size_t n) noexcept {
  pf_alloc_last_size.store(n, std::memory_order_relaxed);
  if (injected_failure()) return nullptr;
  // A request for 0 bytes asks for 1, so null always means failure.
  return std::malloc(n ? n : 1);
}

void *pf_realloc(void *p, std::size_t n) noexcept {
  pf_alloc_last_size.store(n, std::memory_order_relaxed);
  if (injected_failure()) return nullptr;
  return std::realloc(p, n ? n : 1);
}

void pf_free(void *p) noexcept { std::free(p); }

namespace {
void *alc_malloc(void *, std::size_t n) { return pf_malloc(n); }
void *alc_realloc(void *, void *p, std::size_t old, std::size_t n) {
  // Through pf_malloc, so that an injected failure reaches growth too.
  void *q = pf_malloc(n);
  // The old block is freed only after the copy, so on failure it still belongs to yyjson.
  if (!q) return nullptr;
  if (p) std::memcpy(q, p, old < n ? old : n);
  std::free(p);
  return q;
}
void alc_free(void *, void *p) { std::free(p); }
}  // namespace

const yyjson_alc PF_YYJSON_ALC = {alc_malloc, alc_realloc, alc_free, nullptr};

yyjson_doc *pf_json_parse(const char *text, bool *no_memory) noexcept {
  if (no_memory) *no_memory = false;
  if (!text) return nullptr;
  yyjson_read_err err{};
  yyjson_doc *doc =
      yyjson_read_opts(const_cast<char *>(text), std::strlen(text), YYJSON_READ_NOFLAG, &PF_YYJSON_ALC, &err);
  if (!doc && no_memory) *no_memory = err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  return doc;
}

void set_err(const char *fmt, ...) noexcept {
  char tmp[PF_ERR_CAP];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0) tmp[0] = '\0';
  std::memcpy(s_err, tmp, sizeof s_err);
}

const char *base_name(const char *path) noexcept {
  if (!path) return "";
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  const char *sep = slash > back ? slash : back;
  return sep ? sep + 1 : path;
}

char *strip_ext(const char *path) noexcept {
  if (!path) path = "";
  const char *dot = std::strrchr(path, '.');
  // "a.tar.gz" gives "a.tar"; ".rc" stays whole.
  std::size_t n = (dot && dot != path) ? static_cast<std::size_t>(dot - path) : std::strlen(path);
  char *out = static_cast<char *>(pf_malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, path, n);
  out[n] = '\0';
  return out;
}

int set_grow(char **slot, const char *text) noexcept {
  if (!text) text = "";
  std::size_t n = std::strlen(text);
  std::size_t m = n <= 8 ? n : n + 1;
  // The capacity is not stored; the old text's length stands in for it as a lower bound. A 20-byte
  // text over a 30-byte one reuses the block, over a 10-byte one it gets a new block of 4096.
  if (!*slot || std::strlen(*slot) < m) {
    pf_free(*slot);
    *slot = nullptr;
    std::size_t cap = m <= 4095 ? 4096 : 2 * m;
    char *buf = static_cast<char *>(pf_malloc(cap));
    if (!buf) return -1;
    *slot = buf;
  }
  std::memcpy(*slot, text, n + 1);
  return 0;
}

void frame_reset() noexcept {
  pf_alloc_fail_at = 0;
  // The latch must be cleared too, or allocations would go on failing with the count at 0.
  pf_alloc_fail_persistent = pf_alloc_failing = false;
  pf_alloc_last_size = 0;
  clear_err();
}
