// Dates and durations: the RFC 1123 texts the feed carries, read back by
// hand, and the duration texts.
#include "dates.h"

#include <climits>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "civil.h"

void fmt_rfc1123(std::int64_t t, char (&out)[PF_DATE_CAP]) noexcept {
  out[0] = '\0';
  std::tm tm = {};
  const std::time_t tt = static_cast<std::time_t>(t);
  if (!gmtime_r(&tt, &tm)) return;
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (year < 1000 || year > 9999) {  // a year of other than four digits: rare enough for printf
    std::snprintf(out, sizeof out, "%s, %02d %s %lld %02d:%02d:%02d GMT", PF_DOW[tm.tm_wday % 7], tm.tm_mday,
                  PF_MON[tm.tm_mon % 12], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return;
  }
  // "Www, DD Mmm YYYY HH:MM:SS GMT", written directly: a scan dates every file.
  char *p = out;
  const auto put3 = [&p](const char *s) {
    std::memcpy(p, s, 3);
    p += 3;
  };
  const auto put2 = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  put3(PF_DOW[tm.tm_wday % 7]);
  *p++ = ',', *p++ = ' ';
  put2(tm.tm_mday);
  *p++ = ' ';
  put3(PF_MON[tm.tm_mon % 12]);
  *p++ = ' ';
  const int y = static_cast<int>(year);
  put2(y / 100);
  put2(y % 100);
  *p++ = ' ';
  put2(tm.tm_hour);
  *p++ = ':';
  put2(tm.tm_min);
  *p++ = ':';
  put2(tm.tm_sec);
  std::memcpy(p, " GMT", 5);
}

namespace {
// The scanner below reads a date text the way the pattern "%d %7s %d %d:%d:%d"
// does, but fails on a number that does not fit an int instead of overflowing.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_space(const char *&p) {
  while (is_space(*p)) ++p;
}

// 1: read; 0: no number here; -1: out of range.
int scan_int(const char *&p, int *out) {
  skip_space(p);
  const char *q = p;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  if (*q < '0' || *q > '9') return 0;
  long long v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return -1;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return -1;
  *out = static_cast<int>(v);
  p = q;
  return 1;
}
}  // namespace

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int two_digits(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// The fields of a date in the writer's own layout, "Www, DD Mon YYYY
// HH:MM:SS" and then anything but a digit, read by position: what the
// general scan below reads from such a text, without its steps.
bool scan_canonical(const char *t, int &day, char (&mon)[8], std::size_t &k, int &year, int (&hms)[3]) {
  // 25 bytes and the one after them (a NUL at the latest), tested by place
  // without a branch each.
  if (strnlen(t, 25) < 25) return false;
  const auto d = [t](int i) { return is_digit(t[i]) ? 1u : 0u; };
  const auto is = [t](int i, char c) { return t[i] == c ? 1u : 0u; };
  const auto word = [t](int i) { return is_space(t[i]) ? 0u : 1u; };
  const unsigned fits = (d(0) | d(1) | d(2) | d(3) | d(4) | d(25)) ^ 1u;
  const unsigned placed = d(5) & d(6) & is(7, ' ') & word(8) & word(9) & word(10) & is(11, ' ') & d(12) & d(13) &
                          d(14) & d(15) & is(16, ' ') & d(17) & d(18) & is(19, ':') & d(20) & d(21) & is(22, ':') &
                          d(23) & d(24);
  if (!(fits & placed)) return false;
  day = two_digits(t + 5);
  mon[0] = t[8], mon[1] = t[9], mon[2] = t[10], k = 3;
  year = two_digits(t + 12) * 100 + two_digits(t + 14);
  hms[0] = two_digits(t + 17), hms[1] = two_digits(t + 20), hms[2] = two_digits(t + 23);
  return true;
}
}  // namespace

int parse_http_date(const char *text, std::int64_t *out) noexcept {
  if (!text || !*text) return -1;
  int day = 0, year = 0, hms[3] = {0, 0, 0};
  char mon[8] = {0};
  std::size_t k = 0;
  if (!scan_canonical(text, day, mon, k, year, hms)) {
    const char *p = text;
    while (*p && (*p < '0' || *p > '9')) ++p;
    if (!*p) return -1;
    if (scan_int(p, &day) != 1) return -1;
    skip_space(p);
    while (k < 7 && *p && !is_space(*p)) mon[k++] = *p++;
    if (k == 0) return -1;
    if (scan_int(p, &year) != 1) return -1;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        if (*p != ':') break;
        ++p;
      }
      int r = scan_int(p, &hms[i]);
      if (r < 0) return -1;
      if (r == 0) break;
    }
  }

  int month = -1;
  const auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  if (k >= 3 && letter(mon[0]) && letter(mon[1]) && letter(mon[2])) {
    // ASCII letters folded by hand: the month names hold no letter whose
    // case any locale folds otherwise.
    for (int m = 0; m < 12 && month < 0; ++m) {
      const int diff = (mon[0] ^ PF_MON[m][0]) | (mon[1] ^ PF_MON[m][1]) | (mon[2] ^ PF_MON[m][2]);
      if ((diff & ~0x20) == 0) month = m;
    }
  } else {
    for (int m = 0; m < 12 && month < 0; ++m)
      if (k >= 3 && strncasecmp(mon, PF_MON[m], 3) == 0) month = m;
  }
  if (month < 0) return -1;

  // The usual ranges, counted by hand: the same value timegm gives, for a
  // fraction of its cost (the diff reads every episode's date).
  if (year >= 1970 && year <= 9999 && day >= 1 && day <= 31 && hms[0] >= 0 && hms[0] <= 23 && hms[1] >= 0 &&
      hms[1] <= 59 && hms[2] >= 0 && hms[2] <= 60) {
    const std::int64_t days = days_from_civil(year, month + 1, day);
    if (out) *out = (days * 24 + hms[0]) * 3600 + hms[1] * 60 + hms[2];
    return 0;
  }
  std::tm tm = {};
  if (year < INT_MIN + 1900) return -1;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  tm.tm_hour = hms[0];
  tm.tm_min = hms[1];
  tm.tm_sec = hms[2];
  const std::time_t t = timegm(&tm);
  if (t < 0) return -1;
  if (out) *out = static_cast<std::int64_t>(t);
  return 0;
}

void fmt_duration_local(std::int64_t s, char (&out)[PF_DURATION_CAP]) noexcept {
  const long long v = s;
  if (v < 0) {  // as printf writes it; no probe gives one
    std::snprintf(out, sizeof out, "%lld:%02lld", (v % 3600) / 60, v % 60);
    return;
  }
  // "%lld:%02lld:%02lld" from an hour on, else "%lld:%02lld", without printf:
  // every read of a field writes it. The widest text, 2562047788015215:30:07,
  // fits the buffer.
  static_assert(PF_DURATION_CAP > 19 + 6);
  char *p = out;
  const auto two = [&p](long long x) {
    *p++ = static_cast<char>('0' + x / 10);
    *p++ = static_cast<char>('0' + x % 10);
  };
  if (v >= 3600) {
    p = std::to_chars(p, out + sizeof out, v / 3600).ptr;
    *p++ = ':';
    two((v % 3600) / 60);
  } else {
    p = std::to_chars(p, out + sizeof out, v / 60).ptr;
  }
  *p++ = ':';
  two(v % 60);
  *p = '\0';
}
