// The document writer's interface, for generation and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the generation buffer at its first use.
constexpr std::size_t PF_GENBUF_START = 65536;

enum class build_status { ok, overflow, no_memory };

// Formats the whole feed into buf of cap bytes. 0 when the document and its NUL
// fit, -1 on overflow ("feed_build: buffer overflow") or when memory runs out
// ("out of memory"). With `need` given, an overflowing build goes on measuring
// and *need receives the document's full length; `status` tells the two
// failures apart.
int feed_build(char *buf, std::size_t cap, std::size_t *need = nullptr, build_status *status = nullptr) noexcept;

// Generation buffer and its capacity (bytes).
extern char *s_genbuf;
extern std::uint64_t s_gensz;
// Length of the document the last feed_generate left in s_genbuf.
extern std::size_t s_genlen;

// Gives the generation buffer back.
void output_state_reset() noexcept;
