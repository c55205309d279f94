// Dates and durations as the feed writes them, and dates read back.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t PF_DATE_CAP = 64;      // RFC 1123 date text
constexpr std::size_t PF_DURATION_CAP = 32;  // "H:MM:SS" text

// "Thu, 01 Jan 1970 00:00:00 GMT"; "" when the time cannot be broken down.
void fmt_rfc1123(std::int64_t t, char (&out)[PF_DATE_CAP]) noexcept;
// Reads a date text back as seconds since the epoch (UTC). 0 on success, -1
// on failure or for a time before 1970.
int parse_http_date(const char *text, std::int64_t *out) noexcept;
// "M:SS" below one hour, "H:MM:SS" from one hour on.
void fmt_duration_local(std::int64_t s, char (&out)[PF_DURATION_CAP]) noexcept;
