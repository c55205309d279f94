// The civil calendar: day and month names as feeds write them, day counts
// on the proleptic Gregorian calendar, and a file's status as a text of
// times to the nanosecond. Header-only and free of the rest of the project,
// so that the library and the command share one table and one text.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

constexpr const char *PF_DOW[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *PF_MON[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The nanoseconds of a time, in [0, 1e9), as the nine digits a file's
// status text gives them ("000000042"), at p; the end of what was written.
constexpr char *put_nanos9(char *p, long ns) noexcept {
  for (int k = 8; k >= 0; --k, ns /= 10) p[k] = static_cast<char>('0' + ns % 10);
  return p + 9;
}

static_assert([] {
  char b[9] = {};
  return put_nanos9(b, 42) == b + 9 && b[0] == '0' && b[6] == '0' && b[7] == '4' && b[8] == '2';
}());

// A file's status as "device:inode:size:mtime:ctime", each time in seconds
// and nine digits of nanoseconds ("1700000000.000000042"), NUL-terminated
// in `out`, which holds any; its length. The library's file_status text,
// and the tag cache's identity of a file, which must be that same text.
inline std::size_t put_file_status(char (&out)[128], std::uint64_t dev, std::uint64_t ino, std::int64_t size,
                                   std::int64_t mtime_s, long mtime_ns, std::int64_t ctime_s, long ctime_ns) noexcept {
  char *p = out, *const end = out + sizeof out - 1;  // five numbers of at most 20 digits, two with 10 more
  const auto number = [&](auto v, char after) {
    p = std::to_chars(p, end, v).ptr;
    *p++ = after;
  };
  number(dev, ':');
  number(ino, ':');
  number(size, ':');
  number(mtime_s, '.');
  p = put_nanos9(p, mtime_ns);
  *p++ = ':';
  number(ctime_s, '.');
  p = put_nanos9(p, ctime_ns);
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

constexpr bool is_leap_year(long long y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days in month m (1 to 12) of year y.
constexpr int days_in_month(long long y, int m) noexcept {
  constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : DAYS[m - 1];
}

// Days from 1970-01-01 to the civil date y-m-d (m from 1 to 12), with the
// year counted from March so that a leap day ends it.
constexpr long long days_from_civil(long long y, int m, int d) noexcept {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);  // just after a leap day of a 400-year
