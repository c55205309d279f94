// Dates as publishers write them: RFC 1123 (the feed's own form) and
// ISO 8601 dates and date-times. Computed by hand from the civil calendar,
// so that no time zone of the process and no range of timegm matters.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "civil.h"
#include "cli.h"

namespace {

// A reader over the text that fails soft: every taker returns false when the
// text does not hold what it wants, and the caller gives up.
struct cursor {
  const char *p;
  bool eat(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
  // Exactly `n` digits.
  bool digits(int n, int &out) {
    out = 0;
    for (int i = 0; i < n; ++i, ++p) {
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
      out = out * 10 + (*p - '0');
    }
    return true;
  }
  // One or two digits.
  bool small(int &out) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    out = *p++ - '0';
    if (std::isdigit(static_cast<unsigned char>(*p))) out = out * 10 + (*p++ - '0');
    return true;
  }
  bool spaces() {
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    return true;
  }
  // One of the three-letter names; its index in `out`.
  bool name(const char *const (&names)[7], int &out) { return pick(names, 7, out); }
  bool name(const char *const (&names)[12], int &out) { return pick(names, 12, out); }

 private:
  bool pick(const char *const *names, int n, int &out) {
    for (int i = 0; i < n; ++i)
      if (std::strncmp(p, names[i], 3) == 0) {
        out = i;
        p += 3;
        return true;
      }
    return false;
  }
};

bool valid_time(int h, int m, int s) { return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59; }

// Four-digit years only, from 1000: a feed writes the year as it is, and a
// shorter one reads back as no date.
bool valid_date(long long y, int m, int d) {
  return y >= 1000 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

std::time_t instant(long long y, int mo, int d, int h, int mi, int s, int offset_minutes) {
  return static_cast<std::time_t>(days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset_minutes * 60);
}

// "+HH:MM", "+HHMM", "+HH" or the same with '-'; minutes east of UTC.
bool iso_offset(cursor &c, int &minutes) {
  const char sign = *c.p;
  if (sign != '+' && sign != '-') return false;
  ++c.p;
  int h = 0, m = 0;
  if (!c.digits(2, h)) return false;
  if (*c.p == ':') {
    ++c.p;
    if (!c.digits(2, m)) return false;
  } else if (std::isdigit(static_cast<unsigned char>(*c.p))) {
    if (!c.digits(2, m)) return false;
  }
  if (h > 23 || m > 59) return false;
  minutes = (sign == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

bool parse_iso(const char *text, std::time_t &out) {
  cursor c{text};
  int y = 0, mo = 0, d = 0;
  if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, mo) || !c.eat('-') || !c.digits(2, d)) return false;
  if (!valid_date(y, mo, d)) return false;
  if (*c.p == '\0') {  // a bare date: midnight UTC
    out = instant(y, mo, d, 0, 0, 0, 0);
    return true;
  }
  if (!c.eat('T') && !c.eat('t') && !c.eat(' ')) return false;
  int h = 0, mi = 0, s = 0;
  if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, mi)) return false;
  if (c.eat(':')) {
    if (!c.digits(2, s)) return false;
    if (c.eat('.') || c.eat(',')) {  // fractions of a second are dropped
      if (!std::isdigit(static_cast<unsigned char>(*c.p))) return false;
      while (std::isdigit(static_cast<unsigned char>(*c.p))) ++c.p;
    }
  }
  if (!valid_time(h, mi, s)) return false;
  int offset = 0;
  if (c.eat('Z') || c.eat('z')) offset = 0;
  else if (!iso_offset(c, offset)) return false;  // a local time without offset is ambiguous
  if (*c.p != '\0') return false;
  out = instant(y, mo, d, h, mi, s, offset);
  return true;
}

// "[Dow, ]D Mon YYYY HH:MM[:SS] zone", zone GMT, UT, UTC, Z or +HHMM; a
// day name, when given, must be the date's.
bool parse_rfc(const char *text, std::time_t &out) {
  cursor c{text};
  int dow = -1, d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
  if (std::isalpha(static_cast<unsigned char>(*c.p))) {
    if (!c.name(PF_DOW, dow) || !c.eat(',')) return false;
    while (*c.p == ' ') ++c.p;
  }
  if (!c.small(d) || !c.spaces() || !c.name(PF_MON, mo) || !c.spaces() || !c.digits(4, y) || !c.spaces()) return false;
  ++mo;
  if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, mi)) return false;
  if (c.eat(':') && !c.digits(2, s)) return false;
  if (!c.spaces()) return false;
  int offset = 0;
  if (std::strcmp(c.p, "GMT") == 0 || std::strcmp(c.p, "UT") == 0 || std::strcmp(c.p, "UTC") == 0 ||
      std::strcmp(c.p, "Z") == 0) {
    offset = 0;
  } else {
    const char sign = *c.p;
    int hh = 0, mm = 0;
    if (sign != '+' && sign != '-') return false;
    ++c.p;
    if (!c.digits(2, hh) || !c.digits(2, mm) || *c.p != '\0' || hh > 23 || mm > 59) return false;
    offset = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
  }
  if (!valid_date(y, mo, d) || !valid_time(h, mi, s)) return false;
  const long long days = days_from_civil(y, mo, d);
  if (dow >= 0 && ((days % 7 + 11) % 7) != dow) return false;  // 1970-01-01 was a Thursday
  out = instant(y, mo, d, h, mi, s, offset);
  return true;
}

}  // namespace

std::string rfc1123(std::time_t t) {
  std::tm tm = {};
  if (!gmtime_r(&t, &tm)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d GMT", PF_DOW[tm.tm_wday], tm.tm_mday, PF_MON[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool parse_date(const std::string &text, std::time_t &out) {
  if (text.empty() || text.size() > 64) return false;
  return parse_iso(text.c_str(), out) || parse_rfc(text.c_str(), out);
}

bool parse_date(const char *text, std::time_t &out) {
  const std::size_t n = strnlen(text, 65);
  if (n == 0 || n > 64) return false;
  return parse_iso(text, out) || parse_rfc(text, out);
}

bool date_but_for_its_year(const std::string &text) {
  std::time_t t = 0;
  if (parse_date(text, t)) return false;
  // Where the year stands: the digits that start an ISO 8601 date, or the
  // field after the day and the month of RFC 1123 (behind a day name).
  std::size_t from = 0;
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
    from = text.find(',');
    if (from == std::string::npos) return false;
    ++from;
  }
  std::size_t to = from;
  while (to < text.size() && std::isdigit(static_cast<unsigned char>(text[to]))) ++to;
  if (to == text.size() || text[to] != '-') {
    // RFC 1123: the third field.
    to = from;
    for (int field = 0; field < 3; ++field) {
      from = text.find_first_not_of(' ', to);
      if (from == std::string::npos) return false;
      to = std::min(text.find(' ', from), text.size());
    }
  }
  const std::string year = text.substr(from, to - from);
  if (year.empty() || year.size() > 9 || year.find_first_not_of("0123456789") != std::string::npos) return false;
  // The same year in the range, 400 years on or back: the calendar repeats
  // every 400 years, day names and leap days alike.
  long long y = std::stoll(year);
  while (y < 1000) y += 400;
  while (y > 9999) y -= 400;
  return parse_date(text.substr(0, from) + std::to_string(y) + text.substr(to), t);
}
