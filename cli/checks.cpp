// The directory checks over the loaded feed: the show's members, each
// episode, and what the items share.
#include "checks.h"

#include <podcastfeed.h>
#include <strings.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "apple_categories.h"
#include "first_with.h"
#include "images.h"
#include "json.h"
#include "languages.h"
#include "public_url.h"
#include "terminal_text.h"
#include "threads.h"
#include "warn.h"

namespace {

constexpr std::size_t TITLE_MAX_CHARS = 255;  // what directories show and accept

// The library's defaults for channel members the folder does not set.
constexpr char DEFAULT_DESCRIPTION[] = "Personal audio playlist";
constexpr char DEFAULT_VIDEO_DESCRIPTION[] = "Personal video playlist";
constexpr char DEFAULT_AUTHOR[] = "My Music";

struct checker {
  const scan_options &o;
  finding_list out;
  std::map<std::string, std::string> channel;
  bool remote_art_said = false;              // an artwork URL outside the folder was named
  std::map<std::string, image_info> images;  // each local image's header, read once for all who name it
  std::time_t now;                           // what "ahead" is measured from
  host_reader hosts;                         // the URLs' hosts, each worked out once
  // The findings that end in what the probe says of their file, by their
  // place in `out`: the library is asked once the episodes' checks are done.
  std::vector<std::pair<std::size_t, const char *>> reasons;
  // Where only the findings' numbers are wanted: each is counted, and none
  // is kept in `out`.
  bool counting = false;
  check_counts counted;

  const image_info &image(const std::string &path) {
    const auto at = images.find(path);
    return at != images.end() ? at->second : images.emplace(path, read_image(path)).first->second;
  }

  // The texts are taken, not copied again: most are made for the finding.
  void add(const char *id, severity level, std::string subject, std::string detail) {
    if (counting) return count(level);
    out.push_back({id, level, std::move(subject), std::move(detail)});
  }
  // A constant detail is kept as its pointer, not copied for each finding.
  void add(const char *id, severity level, std::string subject, const char *constant) {
    if (counting) return count(level);
    out.push_back({id, level, std::move(subject), {}, constant});
  }
  void count(severity level) { ++(level == severity::error ? counted.errors : counted.warnings); }
  template <typename D>
  void error(const char *id, std::string subject, D &&detail) {
    add(id, severity::error, std::move(subject), std::forward<D>(detail));
  }
  template <typename D>
  void warning(const char *id, std::string subject, D &&detail) {
    add(id, severity::warning, std::move(subject), std::forward<D>(detail));
  }
  // A channel member as the feed writes it: its value, or the library's default.
  std::string value(const char *key, const char *fallback = "") const {
    const auto at = channel.find(key);
    return at == channel.end() || at->second.empty() ? fallback : at->second;
  }
};

bool starts_with_ci(std::string_view s, const char *prefix) {
  const std::size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

bool is_web_url(std::string_view url) { return starts_with_ci(url, "http://") || starts_with_ci(url, "https://"); }

bool blank(std::string_view v) { return v.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The path of an absolute URL: after its host, without query or fragment.
std::string_view url_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return {};
  std::size_t end = slash;
  while (end < url.size() && url[end] != '?' && url[end] != '#') ++end;
  return url.substr(slash, end - slash);
}

bool ends_with_ci(std::string_view s, const char *ext) {
  const std::size_t n = std::strlen(ext);
  return s.size() >= n && strncasecmp(s.data() + s.size() - n, ext, n) == 0;
}

bool image_extension(std::string_view url) {
  const std::string_view path = url_path(url);
  return ends_with_ci(path, ".jpg") || ends_with_ci(path, ".jpeg") || ends_with_ci(path, ".png");
}

std::map<std::string, std::string> channel_values() {
  std::map<std::string, std::string> out;
  const doc_ptr doc = parse_json(feed_channel_json());
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(root_of(doc));
  while ((key = yyjson_obj_iter_next(&it))) {
    yyjson_val *v = yyjson_obj_iter_get_val(key);
    if (yyjson_is_str(v)) out.emplace(yyjson_get_str(key), yyjson_get_str(v));
  }
  return out;
}

// The scan's invented texts, named wherever they came from (init writes them
// into podcast.json to be edited); its category only when the scan chose it,
// since "Music" in podcast.json is a real category chosen.
void show_defaults(checker &c) {
  struct default_text {
    const char *key, *audio, *video;
    bool invented;
  };
  const default_text defaults[] = {{"description", DEFAULT_DESCRIPTION, DEFAULT_VIDEO_DESCRIPTION, true},
                                   {"author", DEFAULT_AUTHOR, DEFAULT_AUTHOR, true},
                                   {"category", "Music", "TV & Film", false}};
  for (const default_text &d : defaults) {
    const std::string v = c.value(d.key);
    if (!v.empty() && v != d.audio && v != d.video) continue;
    const std::string shown = v.empty() ? d.audio : v;
    const bool in_file = c.o.found.show_keys.count(d.key) > 0;
    if (in_file && !d.invented) continue;
    if (in_file)
      c.warning("show-default", "channel",
                std::string(d.key) + " in podcast.json is still the scan's default \"" + shown +
                    "\"; write the show's own there");
    else
      c.warning("show-default", "channel",
                std::string(d.key) + " is the scan's default \"" + shown + "\"; set \"" + d.key + "\" in podcast.json");
  }
}

bool known_language(const std::string &code) {
  for (const char *l : ISO_639_1)
    if (strcasecmp(l, code.c_str()) == 0) return true;
  return false;
}

// ISO 639-1 code, then an optional region: two letters or three digits.
bool language_tag(const std::string &tag) {
  const std::size_t dash = tag.find('-');
  if (!known_language(tag.substr(0, dash))) return false;
  if (dash == std::string::npos) return true;
  const std::string region = tag.substr(dash + 1);
  const auto all = [&](int (*is)(int)) {
    return std::all_of(region.begin(), region.end(), [is](char ch) { return is(static_cast<unsigned char>(ch)); });
  };
  return (region.size() == 2 && all(std::isalpha)) || (region.size() == 3 && all(std::isdigit));
}

void language_check(checker &c) {
  const std::string lang = c.value("language", "en");
  if (language_tag(lang)) return;
  c.error("language-tag", "channel",
          "language \"" + lang +
              "\" is not a language tag; set \"language\" in podcast.json to an ISO 639-1 code, with a region if "
              "wanted, such as \"fr\", \"en-US\" or \"pt-BR\"");
}

std::string trimmed(const std::string &s) {
  const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The category row spelled `name` (any case), as a category or below `parent`.
const apple_category *find_category(const std::string &name, const char *parent, bool exact) {
  for (const apple_category &a : APPLE_CATEGORIES) {
    const char *n = parent ? a.sub : (a.sub ? a.sub : a.category);
    if (!n || (parent && std::strcmp(a.category, parent) != 0)) continue;
    if (exact ? name == n : strcasecmp(name.c_str(), n) == 0) return &a;
  }
  return nullptr;
}

std::string spelled(const apple_category &a) {
  return a.sub ? std::string(a.category) + " > " + a.sub : std::string(a.category);
}

void category_check(checker &c) {
  const std::string cat = c.value("category", "Music");
  const std::size_t gt = cat.find('>');
  const std::string parent = trimmed(cat.substr(0, gt)),
                    sub = gt == std::string::npos ? "" : trimmed(cat.substr(gt + 1));
  const std::string fix = "; set \"category\" in podcast.json to one of Apple's, such as \"Arts\" or \"Arts > Books\"";
  const apple_category *top = nullptr;
  for (const apple_category &a : APPLE_CATEGORIES)
    if (!a.sub && parent == a.category) top = &a;
  if (!top) {
    const apple_category *near = find_category(parent, nullptr, false);
    const std::string hint = near ? " (Apple's is \"" + spelled(*near) + "\")" : "";
    c.error("category-unknown", "channel", "category \"" + parent + "\" is not in Apple's category list" + hint + fix);
    return;
  }
  if (gt == std::string::npos || find_category(sub, top->category, true)) return;
  const apple_category *near = find_category(sub, nullptr, false);
  const std::string hint = near ? " (Apple's is \"" + spelled(*near) + "\")" : "";
  c.error("subcategory-unknown", "channel",
          "\"" + sub + "\" is not a subcategory of \"" + top->category + "\" in Apple's list" + hint + fix);
}

void explicit_check(checker &c) {
  const std::string v = c.value("explicit", "false");
  if (v == "true" || v == "false") return;
  c.error("explicit-value", "channel",
          "explicit is \"" + v +
              "\"; directories take only true or false: set \"explicit\" in podcast.json to true "
              "or false");
}

void title_check(checker &c, const std::string &subject, std::string_view title, const char *fix) {
  if (blank(title)) {
    c.error("title-blank", subject, std::string("the title is empty or blank; ") + fix);
    return;
  }
  if (title.size() <= TITLE_MAX_CHARS) return;  // no more characters than bytes
  const std::size_t n = char_count(std::string(title));
  if (n > TITLE_MAX_CHARS)
    c.warning("title-long", subject, "title of " + std::to_string(n) + " characters; directories cut at 255");
}

}  // namespace

namespace {

// The file, relative to the folder, that a URL below the folder's public URL
// names; "" when the URL lies elsewhere or its path climbs out of the folder.
std::string local_file(const checker &c, const std::string &url) {
  const std::string prefix = c.o.url.folder + "/";
  if (c.o.url.folder.empty() || url.compare(0, prefix.size(), prefix) != 0) return "";
  const std::string rest = url.substr(prefix.size(), url.find_first_of("?#") - prefix.size());
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  if (path.empty() || path.find('\0') != std::string::npos || ("/" + path + "/").find("/../") != std::string::npos)
    return "";
  return path;
}

// What directories take as show art, and what apps show well.
constexpr unsigned SHOW_ART_MIN = 1400, SHOW_ART_MAX = 3000;
constexpr long long SHOW_ART_BYTES = 512 * 1024;

std::string pixels(const image_info &i) { return std::to_string(i.width) + "x" + std::to_string(i.height); }

// The header of a local artwork file judged: its kind by its bytes, its
// extension against them, and for the show its size, shape, colour space
// and bytes; an episode's image need only be square.
void local_artwork(checker &c, const std::string &subject, const std::string &shown, const std::string &path) {
  const image_info &img = c.image(path);
  if (img.kind == image_info::other) {
    c.error("artwork-format", subject,
            "artwork " + shown + " is not a JPEG or PNG image by its first bytes; directories take only JPEG or PNG");
    return;
  }
  const bool jpeg = img.kind == image_info::jpeg;
  if (!img.fault.empty()) {
    c.error("artwork-unreadable", subject,
            "artwork " + shown + " starts as a " + (jpeg ? "JPEG" : "PNG") + " image but its header cannot be read (" +
                img.fault + ")");
    return;
  }
  const std::string ext = shown.substr(shown.find_last_of('.') + 1);
  const bool says_jpeg = ext == "jpg" || ext == "jpeg" || ext == "JPG" || ext == "JPEG";
  const bool says_png = ext == "png" || ext == "PNG";
  if ((jpeg && says_png) || (!jpeg && says_jpeg))
    c.warning("artwork-extension", subject,
              "artwork " + shown + " is a " + (jpeg ? "JPEG" : "PNG") + " image named ." + ext +
                  ", so a web server sends it as the wrong type; rename it");
  const bool show = subject == "channel";
  if (img.width != img.height)
    c.add("artwork-not-square", show ? severity::error : severity::warning, subject,
          "artwork " + shown + " is " + pixels(img) + " pixels; " + (show ? "directories take" : "apps crop to") +
              " square images only");
  if (!show) return;
  if (!img.rgb())
    c.error("artwork-colour", subject, "artwork " + shown + " is " + img.colour + "; directories take RGB images only");
  if (std::min(img.width, img.height) < SHOW_ART_MIN || std::max(img.width, img.height) > SHOW_ART_MAX)
    c.error("artwork-size", subject,
            "artwork " + shown + " is " + pixels(img) + " pixels; directories take 1400x1400 to 3000x3000");
  if (img.bytes > SHOW_ART_BYTES)
    c.warning("artwork-bytes", subject,
              "artwork " + shown + " is " + std::to_string(img.bytes / 1024) +
                  " kB; apps load images of at most 512 kB quickly");
}

// An artwork URL that is an absolute web URL: judged by the folder's own
// file where it names one, else by its extension; a file elsewhere cannot
// be judged offline, which is said once.
void artwork_format(checker &c, const std::string &subject, const std::string &url) {
  const std::string file = local_file(c, url), shown = c.o.folder.dir + "/" + file;
  struct stat st {};
  if (!file.empty() && stat((c.o.folder.real_dir + "/" + file).c_str(), &st) == 0) {
    local_artwork(c, subject, shown, c.o.folder.real_dir + "/" + file);
    return;
  }
  if (!file.empty())
    c.warning("artwork-not-found", subject,
              "artwork URL " + url + " names " + shown + ", which the folder does not hold");
  else if (!c.remote_art_said)
    c.remote_art_said = true,
    c.warning("artwork-remote", subject,
              "artwork " + url + " lies outside the folder, so its size and colour space cannot be checked here");
  if (!image_extension(url)) c.warning("artwork-format", subject, "artwork is not a .jpg or .png image: " + url);
}

// The first URL of a kind on a host that no app can reach, and how many there are.
struct host_use {
  std::string host, subject, what, url;
  std::size_t count = 0;
};

// Raw characters that a URL must carry percent-encoded.
const char *raw_char(std::string_view url) {
  static const struct {
    char ch;
    const char *name;
  } bad[] = {{'"', "quote"}, {'<', "'<'"}, {'>', "'>'"}, {'\n', "line feed"}, {'\r', "carriage return"},
             {' ', "space"}, {'\t', "tab"}};
  for (const auto &b : bad)
    if (url.find(b.ch) != std::string_view::npos) return b.name;
  return nullptr;
}

void record_host(checker &c, std::vector<host_use> &hosts, const std::string &subject, const char *what,
                 std::string_view url) {
  const std::string &host = c.hosts.host_of(url);
  if (host != PLACEHOLDER_HOST && !is_example_host(host)) return;
  for (host_use &h : hosts)
    if (h.host == host && h.what == what) return void(++h.count);
  hosts.push_back({host, subject, what, std::string(url), 1});
}

// One URL of the feed: `what` is "enclosure" or "artwork".
void url_checks(checker &c, std::vector<host_use> &hosts, const std::string &subject, const char *what,
                std::string_view url_text) {
  if (url_text.empty()) return;
  const std::string w = what;
  const bool enclosure = w == "enclosure";
  const auto url = [url_text] { return std::string(url_text); };
  if (!is_web_url(url_text)) {
    c.error("url-not-absolute", subject, w + " URL is not an absolute http(s) URL: " + url());
    return;
  }
  if (starts_with_ci(url_text, "http://"))
    c.warning("url-not-https", subject, w + " URL is not https, which some apps and directories refuse: " + url());
  if (const char *raw = raw_char(url_text))
    c.error("url-bad-char", subject, w + " URL holds a raw " + raw + ", which must be percent-encoded: " + url());
  const std::string_view path = url_path(url_text);
  if (path.find("//") != std::string_view::npos)
    c.warning("url-double-slash", subject,
              w + " URL has a doubled '/' in its path, which many servers do not take for one: " + url());
  if (enclosure && (path.find("%2F") != std::string_view::npos || path.find("%2f") != std::string_view::npos))
    c.warning("url-encoded-slash", subject,
              "enclosure URL holds %2F (an encoded '/'); web servers such as Apache refuse it by default");
  const std::string &folder = c.o.url.folder;
  if (enclosure && !folder.empty() &&
      !(url_text.size() > folder.size() && url_text.compare(0, folder.size(), folder) == 0 &&
        url_text[folder.size()] == '/'))
    c.warning("url-outside-base", subject,
              "enclosure URL " + url() + " is not under the folder's public URL " + folder +
                  "; check the \"url\" of its sidecar");
  record_host(c, hosts, subject, what, url_text);
}

void host_findings(checker &c, const std::vector<host_use> &hosts) {
  for (const host_use &h : hosts) {
    const std::string more = h.count > 1 ? " (" + std::to_string(h.count) + " URLs in all)" : "";
    const std::string fix = h.what == "enclosure"
                                ? "give the public URL under which the folder is served (--base-url, or "
                                  "\"base_url\" in podcast.json)"
                                : "give the image's public URL";
    if (h.host == PLACEHOLDER_HOST)
      c.error("url-placeholder-host", h.subject,
              h.what + " URL " + h.url + " is on the library's placeholder host" + more + "; " + fix);
    else
      c.warning("url-example-domain", h.subject,
                h.what + " URL " + h.url + " is on " + h.host +
                    ", a reserved example domain that no podcast app can reach" + more + "; " + fix);
  }
}

// An e-mail address as directories take one: one @ between a non-empty local
// part and a dotted domain, no spaces or angle brackets.
bool email_address(const std::string &e) {
  const std::size_t at = e.find('@');
  if (at == 0 || at == std::string::npos || e.find('@', at + 1) != std::string::npos) return false;
  if (e.find_first_of(" \t\r\n<>,;\"") != std::string::npos) return false;
  const std::string domain = e.substr(at + 1);
  const std::size_t dot = domain.find('.');
  return dot != std::string::npos && dot > 0 && domain.back() != '.' && domain.find("..") == std::string::npos;
}

// The podcast members of the show: the owner's address, which a lock needs.
void owner_checks(checker &c) {
  const std::string email = c.value("owner_email");
  if (!email.empty() && !email_address(email))
    c.error("owner-email", "channel",
            "owner_email \"" + email +
                "\" is not an e-mail address; directories mail the owner there to confirm "
                "the show");
  if (c.value("locked") == "yes" && email.empty())
    c.error("locked-without-owner", "channel",
            "the feed is locked but names no owner: a directory would refuse every move of the show; set "
            "\"owner_email\" in podcast.json");
}

// A serial show is listened to in order, which apps take from the episode
// numbers: each episode needs one.
void serial_check(checker &c) {
  if (c.value("type") != "serial") return;
  const int n = feed_episode_count();
  std::size_t missing = 0;
  std::string first;
  for (int i = 0; i < n; ++i) {
    if (!episode_field(i, "episode").empty() && episode_field(i, "episode") != "0") continue;
    if (missing++ == 0) first = base_name(episode_field(i, "file"));
  }
  if (missing > 0)
    c.error("serial-without-numbers", "channel",
            "the show is serial, but " + std::to_string(missing) + " episode" + (missing == 1 ? " has" : "s have") +
                " no episode number (the first: " + first + "); give each sidecar an \"episode\"");
}

void show_checks(checker &c, std::vector<host_use> &hosts) {
  show_defaults(c);
  const std::string art = c.value("artwork");
  if (art.empty() || url_host(art) == PLACEHOLDER_HOST) {
    c.error("artwork-missing", "channel",
            "artwork is the library's placeholder " +
                (art.empty() ? std::string(PLACEHOLDER_BASE) + "/artwork/default.jpg" : art) +
                ", which no app can show; set \"artwork\" in podcast.json to the show's image");
  } else {
    url_checks(c, hosts, "channel", "artwork", art);
    if (is_web_url(art)) artwork_format(c, "channel", art);
  }
  language_check(c);
  category_check(c);
  explicit_check(c);
  owner_checks(c);
  serial_check(c);
  title_check(c, "channel", c.value("title"), "give the show a title (\"title\" in podcast.json, or --title)");
  for (const char *k : {"title", "description", "author", "category", "language", "artwork"})
    if (!clean_text(c.value(k)))
      c.warning("text-encoding", "channel",
                std::string(k) + " holds characters XML forbids (written as U+FFFD); write it again in podcast.json");
}

}  // namespace

namespace {

// What the probe says of a file it could not read, as " (podcastfeed probe: WHY)".
std::string probe_reason(const std::string &file) {
  const doc_ptr doc = parse_json(media_probe(file.c_str()));
  const std::string why = json_str(root_of(doc), "error");
  return why.empty() ? "" : " (podcastfeed probe: " + why + ")";
}

void date_checks(checker &c, const std::string &who, const char *file, const char *date) {
  if (!*date) {
    c.warning("date-missing", who, "no publication date; apps sort it last or hide it");
    return;
  }
  std::time_t t = 0;
  if (!parse_date(date, t))
    c.error("date-unreadable", who,
            "publication date \"" + std::string(date) +
                "\" cannot be read; give its sidecar a \"pubDate\" such as \"2026-06-01\"");
  else if (t > c.now)
    c.warning("date-future", who,
              "publication date " + std::string(date) + " lies ahead; apps hide the episode until then");
  if (c.o.found.dated.empty() || !c.o.found.dated.count(file))
    c.warning("date-from-mtime", who,
              "its date is the file's modification time, which a copy changes; give its sidecar a \"pubDate\"");
}

}  // namespace

episode_fields::episode_fields(int i)
    : file(episode_text(i, "file")),
      pub_date(episode_text(i, "pubDate")),
      size(episode_text(i, "size")),
      codec(episode_text(i, "codec")),
      duration_s(episode_text(i, "duration_s")),
      url(episode_text(i, "url")),
      image(episode_text(i, "image")),
      title(episode_text(i, "title")),
      author(episode_text(i, "author")),
      description(episode_text(i, "description")),
      guid(episode_text(i, "guid")) {}

namespace {

void probe_checks(checker &c, const std::string &who, const episode_fields &e) {
  const long long size = std::strtoll(e.size, nullptr, 10);
  std::string what;
  if (size == 0) what = "enclosure length is 0";
  else if (!*e.codec) what = "the probe found no audio or video in its " + std::to_string(size) + " bytes";
  else if (std::strcmp(e.duration_s, "0") == 0) what = "duration 0:00 for a file of " + std::to_string(size) + " bytes";
  if (what.empty()) return;
  if (!c.counting) c.reasons.emplace_back(c.out.size(), e.file);
  c.error("episode-unmeasured", who, what);
}

// A value of an episode that an earlier episode has already: its kind
// (0 GUID, 1 enclosure URL, 2 title) and the number of that episode.
struct duplicate {
  int episode, kind, first;
};

// The values that two items must not share, over every episode in turn.
std::vector<duplicate> duplicates_of(const std::vector<episode_fields> &fields) {
  const std::size_t n = fields.size();
  // A member whose values rise from episode to episode has none twice.
  const auto rises = [&fields, n](const char *episode_fields::*member) {
    return rising(n, [&fields, member](std::size_t i) { return fields[i].*member; });
  };
  const bool unique[] = {rises(&episode_fields::guid), rises(&episode_fields::url), rises(&episode_fields::title)};
  first_with guids(unique[0] ? 0 : n), urls(unique[1] ? 0 : n), titles(unique[2] ? 0 : n);
  std::vector<duplicate> out;
  if (unique[0] && unique[1] && unique[2]) return out;
  for (std::size_t i = 0; i < n; ++i) {
    const episode_fields &e = fields[i];
    const int number = static_cast<int>(i) + 1;
    const std::pair<first_with *, const char *> kinds[] = {{&guids, e.guid}, {&urls, e.url}, {&titles, e.title}};
    for (int k = 0; k < 3; ++k)
      if (!unique[k] && *kinds[k].second)
        if (const int first = kinds[k].first->add(kinds[k].second, number))
          out.push_back({static_cast<int>(i), k, first});
  }
  return out;
}

void duplicate_findings(checker &c, const std::string &who, const duplicate &d) {
  static const struct {
    const char *id;
    severity level;
    const char *what;
  } KINDS[] = {{"duplicate-guid", severity::error, "same GUID as episode "},
               {"duplicate-url", severity::error, "same enclosure URL as episode "},
               {"duplicate-title", severity::warning, "same title as episode "}};
  const auto &k = KINDS[d.kind];
  std::string detail = k.what + std::to_string(d.first);
  if (k.level == severity::warning) detail += ", which apps cannot tell apart; give its sidecar its own \"title\"";
  c.add(k.id, k.level, who, detail);
}

// Episode i's checks, its duplicates among `dups` (in episode order) from
// `next` on.
void episode_checks(checker &c, std::vector<host_use> &hosts, const episode_fields &e, int i,
                    const std::vector<duplicate> &dups, std::size_t &next) {
  const std::string_view file = e.file, name = file.substr(file.find_last_of('/') + 1);
  std::string who = "episode ";
  who += std::to_string(i + 1);
  who.append(" (").append(name).append(")");
  if (name.rfind("._", 0) == 0) c.warning("resource-fork", who, "a macOS resource fork (._ file), not media");
  date_checks(c, who, e.file, e.pub_date);
  probe_checks(c, who, e);
  url_checks(c, hosts, who, "enclosure", e.url);
  url_checks(c, hosts, who, "artwork", e.image);
  if (is_web_url(e.image)) artwork_format(c, who, e.image);
  title_check(c, who, e.title, "give its sidecar a \"title\"");
  const std::pair<const char *, const char *> texts[] = {
      {"title", e.title}, {"author", e.author}, {"description", e.description}, {"file", e.file}, {"image", e.image},
      {"url", e.url},     {"guid", e.guid}};
  for (const auto &[f, v] : texts)
    if (!clean_text(v))
      c.warning("text-encoding", who,
                std::string(f) + " holds bytes that are not UTF-8 or characters XML forbids (written as U+FFFD)");
  for (; next < dups.size() && dups[next].episode <= i; ++next)
    if (dups[next].episode == i) duplicate_findings(c, who, dups[next]);
}

// The hosts `part` found, counted into `hosts` as one pass over every
// episode in turn would have: the first use of each kept, the count summed.
void merge_hosts(std::vector<host_use> &hosts, std::vector<host_use> &part) {
  for (host_use &p : part) {
    const auto same = [&p](const host_use &h) { return h.host == p.host && h.what == p.what; };
    if (const auto at = std::find_if(hosts.begin(), hosts.end(), same); at != hosts.end()) at->count += p.count;
    else hosts.push_back(std::move(p));
  }
}

}  // namespace

// The checks under way: the show's findings and every episode's fields,
// fetched from the library by the thread that started them, and the
// episodes' checks over those fields, which ask the library nothing and so
// may run on a thread of their own while that one goes on.
struct pending_checks {
  checker c;
  std::vector<host_use> hosts;
  std::vector<episode_fields> fields;
  away_thread running;  // the episodes' checks, when they run on a thread
  std::exception_ptr failed;
  pending_checks(const scan_options &o, bool counting)
      : c{o, {}, channel_values(), false, {}, std::time(nullptr), {}, {}, counting, {}} {}
  pending_checks(const pending_checks &) = delete;
  pending_checks &operator=(const pending_checks &) = delete;
  ~pending_checks() {
    if (running.joinable()) running.join();
  }
};

namespace {

// Every episode's checks, after the show's in p.c, over p.fields: on up to
// `jobs` threads over runs of episodes, each run with its own findings,
// hosts and images, joined in episode order. Only "artwork-remote" is said
// once for the whole.
void episodes_checks(pending_checks &p, int jobs) {
  checker &c = p.c;
  const std::vector<episode_fields> &fields = p.fields;
  const int n = static_cast<int>(fields.size());
  const std::vector<duplicate> dups = duplicates_of(fields);
  // Runs of at least RUN episodes: a thread's start costs more than a
  // shorter run's checks gain.
  constexpr int RUN = 1024;
  const int parts = std::max(1, std::min(jobs, (n + RUN - 1) / RUN));
  struct part {
    checker c;
    std::vector<host_use> hosts;
  };
  std::vector<part> done;
  done.reserve(static_cast<std::size_t>(parts));
  for (int k = 0; k < parts; ++k)
    done.push_back({checker{c.o, {}, {}, c.remote_art_said, {}, c.now, {}, {}, c.counting, {}}, {}});
  on_threads(static_cast<std::size_t>(parts), parts, [&](std::size_t k) {
    part &q = done[k];
    const int from = static_cast<int>(static_cast<long long>(n) * static_cast<long long>(k) / parts);
    const int to = static_cast<int>(static_cast<long long>(n) * static_cast<long long>(k + 1) / parts);
    std::size_t next =
        static_cast<std::size_t>(std::lower_bound(dups.begin(), dups.end(), from,
                                                  [](const duplicate &d, int i) { return d.episode < i; }) -
                                 dups.begin());
    for (int i = from; i < to; ++i) episode_checks(q.c, q.hosts, fields[static_cast<std::size_t>(i)], i, dups, next);
  });
  // A run said "artwork-remote" where its flag went up; none did where the show had said it.
  const bool said_before = c.remote_art_said;
  for (part &q : done) {
    merge_hosts(p.hosts, q.hosts);
    if (c.counting) {
      check_counts got = q.c.counted;
      if (!said_before && q.c.remote_art_said && std::exchange(c.remote_art_said, true)) --got.warnings;
      c.counted.errors += got.errors;
      c.counted.warnings += got.warnings;
      continue;
    }
    std::size_t reason = 0;  // the part's reasons are in the order of its findings
    for (std::size_t j = 0; j < q.c.out.size(); ++j) {
      finding &f = q.c.out[j];
      if (f.id == "artwork-remote") {
        if (c.remote_art_said) continue;
        c.remote_art_said = true;
      }
      if (reason < q.c.reasons.size() && q.c.reasons[reason].first == j)
        c.reasons.emplace_back(c.out.size(), q.c.reasons[reason++].second);
      c.out.push_back(std::move(f));
    }
  }
}

}  // namespace

namespace {

// The episodes' checks of `p`, where they run; what they throw is kept
// for end_checks.
void run_episodes_checks(pending_checks &p) noexcept {
  try {
    episodes_checks(p, p.c.o.folder.jobs);
  } catch (...) {
    p.failed = std::current_exception();
  }
}

// What the checks ask of the library before the episodes' checks: the
// show's checks, and each episode's fields.
std::shared_ptr<pending_checks> begin_checks(const scan_options &o, bool counting) {
  auto p = std::make_shared<pending_checks>(o, counting);
  show_checks(p->c, p->hosts);
  const int n = feed_episode_count();
  p->fields.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) p->fields.emplace_back(i);
  return p;
}

// The findings, once the episodes' checks have run: what the probe says of
// each file it could not read, and the findings over the whole feed.
finding_list end_checks(pending_checks &p) {
  if (p.running.joinable()) p.running.join();
  if (p.failed) std::rethrow_exception(p.failed);
  checker &c = p.c;
  const scan_options &o = c.o;
  for (const auto &[at, file] : c.reasons) {
    finding &f = c.out[at];
    if (f.constant_detail) f.detail = f.constant_detail, f.constant_detail = nullptr;
    f.detail += probe_reason(file);
  }
  const int n = feed_episode_count();
  if (o.found.over_limit > 0)
    c.warning("episodes-beyond-limit", o.folder.dir,
              std::to_string(o.found.over_limit) + " media file" + (o.found.over_limit == 1 ? " is" : "s are") +
                  " left out, from \"" + o.found.over_first + "\" to \"" + o.found.over_last +
                  "\": a feed holds at most 4096 episodes; split the folder into shows");
  if (n == 0)
    c.error("no-episodes", o.folder.dir,
            "the folder holds no episode, and directories refuse a feed without one; put the show's media files "
            "(.mp3, .m4a, .mp4, ...) in it");
  host_findings(c, p.hosts);
  return std::move(c.out);
}

}  // namespace

namespace {

void start_checks(const scan_options &o, bool counting) {
  // Without a document now, a later generation could write the URLs the
  // checks read: they are then made by directory_checks alone.
  if (o.checks || o.check_totals || o.checks_under_way || !*feed_generate()) return;
  std::shared_ptr<pending_checks> p = begin_checks(o, counting);
  pending_checks *q = p.get();
  try {
    q->running = away_thread([q]() noexcept { run_episodes_checks(*q); });
  } catch (const std::system_error &) {  // no thread: run here
    run_episodes_checks(*q);
  }
  o.checks_under_way = std::move(p);
}

}  // namespace

void start_directory_checks(const scan_options &o) { start_checks(o, false); }

void start_directory_counts(const scan_options &o) { start_checks(o, true); }

const std::vector<episode_fields> *fetched_fields(const scan_options &o) {
  const pending_checks *p = o.checks_under_way.get();
  return p && p->fields.size() == static_cast<std::size_t>(feed_episode_count()) ? &p->fields : nullptr;
}

const char *episode_value(const std::vector<episode_fields> *fetched, int i, const char *name,
                          const char *episode_fields::*member) {
  return fetched ? (*fetched)[static_cast<std::size_t>(i)].*member : feed_episode_field(i, name);
}

const finding_list &directory_checks(const scan_options &o) {
  if (!o.checks) {
    std::shared_ptr<pending_checks> p = std::move(o.checks_under_way);
    o.checks_under_way.reset();
    if (!p || p->c.counting) {  // counted alone, they are made again
      p = begin_checks(o, false);
      run_episodes_checks(*p);
    }
    o.checks = std::make_shared<const finding_list>(end_checks(*p));
  }
  return *o.checks;
}

check_counts directory_check_counts(const scan_options &o) {
  if (o.checks) return count_findings(*o.checks);
  if (!o.check_totals) {
    if (!o.checks_under_way || !o.checks_under_way->c.counting) return count_findings(directory_checks(o));
    const std::shared_ptr<pending_checks> p = std::move(o.checks_under_way);
    o.checks_under_way.reset();
    end_checks(*p);
    o.check_totals = std::make_shared<const check_counts>(p->c.counted);
  }
  return *o.check_totals;
}

check_counts count_findings(const finding_list &findings) {
  check_counts c;
  for (const finding &f : findings) ++(f.level == severity::error ? c.errors : c.warnings);
  return c;
}

std::string checks_text(const check_counts &c) {
  const auto n = [](std::size_t k, const char *what) { return std::to_string(k) + " " + what + (k == 1 ? "" : "s"); };
  return "checks: " + n(c.errors, "error") + ", " + n(c.warnings, "warning");
}

std::string findings_json(const finding_list &findings) {
  const mut_doc_ptr doc{yyjson_mut_doc_new(nullptr)};
  if (!doc) return "";
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *arr = yyjson_mut_arr(d);
  yyjson_mut_doc_set_root(d, arr);
  for (const finding &f : findings) {
    yyjson_mut_val *obj = yyjson_mut_arr_add_obj(d, arr);
    yyjson_mut_obj_add_strcpy(d, obj, "id", f.id.c_str());
    yyjson_mut_obj_add_str(d, obj, "severity", f.level == severity::error ? "error" : "warning");
    yyjson_mut_obj_add_strncpy(d, obj, "subject", f.subject.data(), f.subject.size());
    yyjson_mut_obj_add_strncpy(d, obj, "detail", f.what().data(), f.what().size());
  }
  char *text = yyjson_mut_write(d, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr);
  if (!text) return "";
  std::string out = text;
  std::free(text);
  return out;
}

void print_findings(std::FILE *to, const finding_list &findings, const char *indent) {
  std::size_t width = 0;
  for (const finding &f : findings) width = std::max(width, f.id.size());
  for (const finding &f : findings)
    std::fprintf(to, "%s%-7s  %-*s  %s  (%s)\n", indent, f.level == severity::error ? "error" : "warning",
                 static_cast<int>(width), f.id.c_str(), printable(f.what()).c_str(), printable(f.subject).c_str());
}

bool checks_allow_publish(const scan_options &o) {
  // Their numbers first: the findings are made, and held, only to list the
  // errors of a refusal.
  start_directory_counts(o);
  const std::size_t n = directory_check_counts(o).errors;
  if (n == 0) return true;
  const std::string count = std::to_string(n) + " error" + (n == 1 ? "" : "s");
  if (o.force) {
    warn("writing " + o.output + " with " + count + " of the checks (--force); validate --strict lists them");
    return true;
  }
  finding_list errors;
  for (const finding &f : directory_checks(o))
    if (f.level == severity::error) errors.push_back(f);
  std::fprintf(stderr, "podcastfeed: not writing %s: the checks found %s, which directories reject:\n",
               o.output.c_str(), count.c_str());
  print_findings(stderr, errors, "  ");
  std::fprintf(stderr, "podcastfeed: fix them, or --force writes the feed anyway\n");
  return false;
}
