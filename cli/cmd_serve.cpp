// serve: the folder's feed, its page and the files the feed names over HTTP,
// for trying the show in a podcast app or a browser before publishing it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <getopt.h>
#include <netinet/in.h>
#include <podcastfeed.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "folder_names.h"
#include "options.h"
#include "page.h"
#include "scan.h"
#include "serve_mhd.h"
#include "serve_qr.h"
#include "serve_range.h"
#include "serve_routes.h"
#include "serve_watch.h"
#include "terminal_text.h"
#include "warn.h"

namespace {

// What a scan of the folder gives the server: replaced whole when the folder
// changes, never changed in place.
struct served {
  std::string feed, page;
  route_table routes;
  int episodes = 0;
};

// What the server answers: its paths, fixed before it starts, and the
// content of the latest scan, which requests take a hold of under the lock.
struct server {
  std::string feed_path = "/feed.xml", page_path = "/";  // under the token with --private
  std::string token;  // --private's path token; every request must start with "/" and it
  bool quiet = false;
  mutable std::mutex lock;
  std::shared_ptr<const served> content;

  std::shared_ptr<const served> now() const {
    const std::lock_guard<std::mutex> hold(lock);
    return content;
  }
  void replace(std::shared_ptr<const served> next) {
    const std::lock_guard<std::mutex> hold(lock);
    content = std::move(next);
  }
};

// The scan options and serve's own, from the one table of the scanning
// commands, and the folder; a usage error for what does not go together.
void parse_serve_args(int argc, char **argv, scan_options &o) {
  std::vector<std::string> operands;
  parse_scan_options(argc, argv, "serve", o, operands);
  if (operands.empty()) usage_error("serve: missing DIR");
  if (operands.size() > 1) usage_error("serve: too many operands");
  o.dir = operands[0];
  if (o.private_paths && o.have_base)
    usage_error("serve: --private serves under a path of its own, which --base-url cannot name; give one of them");
  if (o.new_token && !o.private_paths) usage_error("serve: --new-token goes with --private");
}

// Where --listen says: "ADDR:PORT" with an IPv4 address or "[ADDR]:PORT"
// with an IPv6 one. A usage error otherwise.
struct listen_address {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool any = false;   // every address (0.0.0.0 or ::)
  std::string named;  // for every IPv4 address, the machine's network address the feed names
};

listen_address parse_listen(const std::string &where) {
  const std::size_t colon = where.rfind(':');
  std::string host = colon == std::string::npos ? where : where.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : where.substr(colon + 1);
  char *end = nullptr;
  const long p = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
  listen_address out;
  const bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  bool ok = p >= 0 && p <= 65535 && !*end;
  if (ok && v6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&out.addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(p));
    ok = inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a->sin6_addr) == 1;
    out.any = ok && IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
    out.len = sizeof *a;
  } else if (ok) {
    auto *a = reinterpret_cast<sockaddr_in *>(&out.addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(p));
    ok = inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1;
    out.any = ok && a->sin_addr.s_addr == htonl(INADDR_ANY);
    out.len = sizeof *a;
  }
  if (!ok) usage_error("serve: --listen takes ADDR:PORT such as 127.0.0.1:8080 or [::1]:8080, not '" + where + "'");
  return out;
}

// The IPv4 address others on the network reach this machine at: the first
// interface that is up and not loopback; "" when there is none.
std::string lan_address() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (const ifaddrs *i = list; i && out.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char host[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, host, sizeof host))
      out = host;
  }
  freeifaddrs(list);
  return out;
}

// The listening socket of --listen, bound and listening; -1 after saying
// why. Every IPv4 address (0.0.0.0) is named in the feed by this machine's
// network address; every IPv6 one (::) needs a base URL.
int listen_on(const std::string &where, bool have_base, listen_address &at) {
  at = parse_listen(where);
  if (at.any && at.addr.ss_family == AF_INET) at.named = lan_address();
  // Refused before anything is bound: the feed's URLs cannot name it.
  if (at.any && !have_base && at.named.empty())
    usage_error("serve: --listen " + where +
                " listens on every address, which the feed's URLs cannot name: give "
                "--base-url http://HOST:" +
                where.substr(where.rfind(':') + 1) + " with the address others reach it at");
  const int fd = socket(at.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd >= 0 && at.addr.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&at.addr), at.len) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&at.addr), &at.len) != 0) {
    failure("serve: cannot listen on " + where + ": " + std::strerror(errno) +
            " (choose another --listen address or port)");
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The server's own URL: "http://ADDR:PORT", an IPv6 address in brackets, and
// for every IPv4 address the machine's network address.
std::string own_url(const listen_address &at) {
  char host[INET6_ADDRSTRLEN] = "";
  if (at.any && at.addr.ss_family == AF_INET)
    return "http://" + at.named + ":" +
           std::to_string(ntohs(reinterpret_cast<const sockaddr_in *>(&at.addr)->sin_port));
  if (at.addr.ss_family == AF_INET6) {
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(&at.addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return std::string("http://[") + host + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  const auto *a = reinterpret_cast<const sockaddr_in *>(&at.addr);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  return std::string("http://") + host + ":" + std::to_string(ntohs(a->sin_port));
}

// The scan of the folder as the other commands run it, with their options
// and the public URL of the command line or else the server's own; 0 or an
// exit code.
int scan_for_serving(const std::string &own_url, scan_options &o) {
  if (!o.have_base) o.base_url = own_url;
  o.have_base = true;
  o.folder.write_art = !o.output.empty();  // as scan -o publishes the covers it names
  resolve_folder(o);
  show_file show;
  if (!read_show_file(o.folder, show)) return EXIT_TROUBLE;
  std::string config, err;
  if (!build_config(o, show, config, err)) return failure(err);
  o.folder.public_folder = o.url.folder;
  const scan_outcome scanned = scan_and_apply(o.folder, show, o.found, config.c_str(), o.quiet);
  if (scanned == scan_outcome::library_failed) return library_failure();
  o.checks.reset();
  o.check_totals.reset();
  if (scanned == scan_outcome::refused || !check_duplicates(o.folder)) return EXIT_TROUBLE;
  if (!apply_feed_identity(o)) return library_failure();
  // With -o the feed file is published as scan -o does, its checks included.
  return o.output.empty() ? EXIT_OK : publish(o);
}

// Whether the raw request path starts with "/TOKEN/", compared in constant
// time, so that how long a refusal takes tells nothing of the token.
bool has_token(const char *url, const std::string &token) {
  const std::size_t n = std::strlen(url);
  if (n < token.size() + 2) return false;
  unsigned char diff = static_cast<unsigned char>(url[0] ^ '/') |
                       static_cast<unsigned char>(url[token.size() + 1] ^ '/');
  for (std::size_t i = 0; i < token.size(); ++i)
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(url[i + 1]) ^ static_cast<unsigned char>(token[i])));
  return diff == 0;
}

MHD_Result send(MHD_Connection *c, const server &s, const char *method, const char *url, unsigned status,
                MHD_Response *r, std::uint64_t bytes) {
  if (!r) return MHD_NO;
  mhd.add_response_header(r, "X-Content-Type-Options", "nosniff");
  const MHD_Result ok = mhd.queue_response(c, status, r);
  mhd.destroy_response(r);
  // The log names the path without the token, which is the link's secret.
  const std::size_t skip = !s.token.empty() && has_token(url, s.token) ? s.token.size() + 1 : 0;
  if (!s.quiet)
    std::fprintf(stderr, "%s %s %u %llu\n", method, printable(url + skip).c_str(), status,
                 std::strcmp(method, "HEAD") == 0 ? 0ULL : static_cast<unsigned long long>(bytes));
  return ok;
}

// The body is copied: a rescan may replace the text while it is being sent.
MHD_Response *text_response(const std::string &body, const char *type) {
  MHD_Response *r =
      mhd.create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (r) mhd.add_response_header(r, "Content-Type", type);
  return r;
}

const char *header(MHD_Connection *c, const char *name) {
  return mhd.lookup_connection_value(c, MHD_HEADER_KIND, name);
}

// An entity tag without its weak mark, for If-None-Match's weak comparison.
std::string strong_form(std::string tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; }

// Whether an If-None-Match list names the tag (or is "*").
bool none_match_hits(const std::string &list, const std::string &etag) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item == "*" || strong_form(item) == etag) return true;
    at = comma + 1;
  }
  return false;
}

// The validators of a file as it is now.
struct validators {
  std::string etag, last_modified;
  std::time_t mtime = 0;
};

// true when the request's conditions say the copy it has is current.
bool not_modified(MHD_Connection *c, const validators &v) {
  if (const char *inm = header(c, "If-None-Match")) return none_match_hits(inm, v.etag);
  std::time_t since = 0;
  const char *ims = header(c, "If-Modified-Since");
  return ims && parse_date(ims, since) && v.mtime <= since;
}

// true when a Range may be honoured: no If-Range, or one that names the
// file as it is now (its strong tag, or its exact modification date).
bool range_allowed(MHD_Connection *c, const validators &v) {
  const char *ir = header(c, "If-Range");
  if (!ir) return true;
  const std::string text = ir;
  if (text.rfind("W/", 0) == 0) return false;
  if (!text.empty() && text[0] == '"') return text == v.etag;
  std::time_t t = 0;
  return parse_date(text, t) && t == v.mtime;
}

void add_validators(MHD_Response *r, const validators &v, const std::string &mime) {
  mhd.add_response_header(r, "ETag", v.etag.c_str());
  mhd.add_response_header(r, "Last-Modified", v.last_modified.c_str());
  mhd.add_response_header(r, "Accept-Ranges", "bytes");
  if (!mime.empty()) mhd.add_response_header(r, "Content-Type", mime.c_str());
}

MHD_Result serve_file(MHD_Connection *c, const server &s, const char *method, const char *url, const served_file &f) {
  const int fd = open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    static const std::string gone = "not found\n";
    return send(c, s, method, url, MHD_HTTP_NOT_FOUND, text_response(gone, "text/plain"), gone.size());
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  const validators v{tag, rfc1123(st.st_mtim.tv_sec), st.st_mtim.tv_sec};
  byte_range range;
  if (const char *h = header(c, "Range"); h && range_allowed(c, v)) range = parse_range(h, size);
  const bool fresh = not_modified(c, v);
  if (fresh || range.kind == byte_range::unsatisfiable) {
    close(fd);
    MHD_Response *r = mhd.create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!r) return MHD_NO;
    add_validators(r, v, "");
    if (!fresh) mhd.add_response_header(r, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return send(c, s, method, url, fresh ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_RANGE_NOT_SATISFIABLE, r, 0);
  }
  const bool part = range.kind == byte_range::partial;
  const std::uint64_t first = part ? range.first : 0, length = part ? range.last - range.first + 1 : size;
  MHD_Response *r = mhd.create_response_from_fd_at_offset64(length, fd, first);  // owns fd from here
  if (!r) return close(fd), MHD_NO;
  add_validators(r, v, f.mime);
  if (part) {
    const std::string cr =
        "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
    mhd.add_response_header(r, "Content-Range", cr.c_str());
  }
  return send(c, s, method, url, part ? MHD_HTTP_PARTIAL_CONTENT : MHD_HTTP_OK, r, length);
}

// 128 random bits as hex, the path that --private serves under; "" without
// a source of them.
std::string random_token() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string out;
  char hex[3];
  for (const unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// --private's token, kept beside the folder's probe cache (mode 0600) so that
// the link a phone subscribed to stays the same from run to run; a new one
// with `renew` or when none is kept. Without a cache folder it lasts one run,
// which is said. "" without random bytes.
std::string private_token(const std::string &dir, bool renew) {
  std::string path = default_cache(dir);
  const std::size_t dot = path.rfind(".probes");
  if (dot == std::string::npos) {
    warn("no cache folder to keep --private's path in ($XDG_CACHE_HOME or $HOME): it is new each run");
    return random_token();
  }
  path = path.substr(0, dot) + ".token";
  std::string kept;
  if (!renew && read_regular(path, kept, 64).status == read_result::ok) {
    if (!kept.empty() && kept.back() == '\n') kept.pop_back();
    if (kept.size() == 32 && kept.find_first_not_of("0123456789abcdef") == std::string::npos) return kept;
  }
  const std::string token = random_token();
  if (token.empty()) return token;
  const mode_t old = umask(077);  // the token is the link's only secret
  const write_result w = write_atomic(path, token + "\n", true);
  umask(old);
  if (w.status != write_result::ok)
    warn("cannot keep --private's path in " + path + ": " + std::strerror(w.error) + "; it is new each run");
  return token;
}

MHD_Result answer(void *cls, MHD_Connection *c, const char *url, const char *method, const char *, const char *,
                  std::size_t *upload_size, void **request) {
  const server &s = *static_cast<const server *>(cls);
  // The first call comes with the headers alone; answering only once the
  // whole request is read lets the connection stay open for the next one.
  static int seen;
  if (*request == nullptr) {
    *request = &seen;
    return MHD_YES;
  }
  if (*upload_size != 0) {  // a body nobody asked for: read past it
    *upload_size = 0;
    return MHD_YES;
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    static const std::string body = "only GET and HEAD\n";
    MHD_Response *r = text_response(body, "text/plain");
    if (r) mhd.add_response_header(r, "Allow", "GET, HEAD");
    return send(c, s, method, url, MHD_HTTP_METHOD_NOT_ALLOWED, r, body.size());
  }
  static const std::string missing = "not found\n";
  if (!s.token.empty() && !has_token(url, s.token))
    return send(c, s, method, url, MHD_HTTP_NOT_FOUND, text_response(missing, "text/plain"), missing.size());
  const std::shared_ptr<const served> now = s.now();
  if (url == s.feed_path)
    return send(c, s, method, url, MHD_HTTP_OK, text_response(now->feed, "application/rss+xml; charset=utf-8"),
                now->feed.size());
  if (url == s.page_path) {
    MHD_Response *r = text_response(now->page, "text/html; charset=utf-8");
    if (r)
      mhd.add_response_header(r, "Content-Security-Policy",
                              "default-src 'none'; img-src * data:; media-src *; style-src 'unsafe-inline'");
    return send(c, s, method, url, MHD_HTTP_OK, r, now->page.size());
  }
  if (const served_file *f = find_route(now->routes, url)) return serve_file(c, s, method, url, *f);
  return send(c, s, method, url, MHD_HTTP_NOT_FOUND, text_response(missing, "text/plain"), missing.size());
}

// The request path is looked up as it came, escapes and all: the table
// decodes it itself, refusing NUL and control bytes.
std::size_t keep_escapes(void *, MHD_Connection *, char *uri) { return std::strlen(uri); }

// Runs the server on the bound socket until SIGINT or SIGTERM, calling
// `changed` when the folder `dir` has been still for `still_ms` after a
// change; an exit code.
int run_server(int fd, server &s, const scan_options &o, long long still_ms, const std::string &ready,
               const std::function<void()> &changed) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's thread inherits the mask
  std::signal(SIGPIPE, SIG_IGN);
  // A thread per core (two to eight) answers; each request reads the
  // content it was given under the lock, so that a rescan can replace it.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned threads = static_cast<unsigned>(cores < 2 ? 2 : cores > 8 ? 8 : cores);
  MHD_Daemon *d = mhd.start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &answer, &s,
                                   MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_LISTEN_SOCKET, fd,
                                   MHD_OPTION_CONNECTION_LIMIT, 512U, MHD_OPTION_PER_IP_CONNECTION_LIMIT, 256U,
                                   MHD_OPTION_CONNECTION_TIMEOUT, 30U, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                   static_cast<std::size_t>(32 * 1024), MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes,
                                   nullptr, MHD_OPTION_END);
  if (!d) {
    close(fd);
    return failure("serve: the HTTP server did not start");
  }
  {
    // What serve writes in the folder itself: the feed file and the covers.
    std::vector<std::string> own = {"artwork"};
    if (!o.output.empty()) own.push_back(base_name(o.output));
    folder_watch watch(o.folder.real_dir, stop, own);
    // Ready once the server answers and the folder is watched.
    std::fputs(ready.c_str(), stdout);
    std::fflush(stdout);
    watch.run(still_ms, changed);
  }
  mhd.stop_daemon(d);
  close(fd);
  return EXIT_OK;
}

// What the loaded feed gives the server; nullptr when it cannot be generated.
std::shared_ptr<const served> serving(const scan_options &o) {
  const char *doc = feed_generate();
  if (!*doc) return nullptr;
  auto out = std::make_shared<served>();
  out->feed = doc;
  out->routes = build_routes(o.url.folder, o.folder.real_dir);
  out->page = show_page(o.url.folder + "/feed.xml", {o.found.apple_podcasts, o.found.antennapod});
  out->episodes = feed_episode_count();
  return out;
}

}  // namespace

int cmd_serve(int argc, char **argv) {
  scan_options o;
  parse_serve_args(argc, argv, o);
  if (std::string why; !load_mhd(why)) return failure("serve: cannot load the HTTP server's library: " + why);
  listen_address at;
  const int fd = listen_on(o.listen, o.have_base, at);
  if (fd < 0) return EXIT_TROUBLE;
  std::string own = own_url(at), token;
  if (o.private_paths) {
    token = private_token(o.dir, o.new_token);
    if (token.empty()) return close(fd), failure("serve: no random bytes for --private's path");
    own += "/" + token;
  }
  const scan_options parsed = o;  // each rescan starts from the options as given
  if (const int rc = scan_for_serving(own, o)) return close(fd), rc;
  server s;
  s.quiet = o.quiet;
  s.content = serving(o);
  if (!s.content) return close(fd), library_failure();
  if (o.private_paths) {
    const std::string prefix = "/" + token;
    s.feed_path = prefix + "/feed.xml", s.page_path = prefix + "/";
    s.token = token;
  }
  // On a terminal, the feed URL's QR code, for a phone's camera.
  if (!o.quiet && isatty(STDERR_FILENO)) std::fputs(qr_terminal(own + "/feed.xml").c_str(), stderr);
  const std::string ready =
      "podcastfeed: serving " + std::to_string(s.content->episodes) + " episodes at " + own + "/feed.xml\n";
  // A change to the folder is served once it has been still for --min-age
  // seconds (30 unless given); a rescan that fails keeps what was served.
  const long long still_ms = (o.have_min_age ? o.folder.min_age : 30) * 1000;
  return run_server(fd, s, o, still_ms > 0 ? still_ms : 200, ready, [&] {
    forget_listings();
    scan_options again = parsed;
    std::shared_ptr<const served> next = scan_for_serving(own, again) == EXIT_OK ? serving(again) : nullptr;
    if (!next) return warn("the folder changed, but its new scan or publishing failed; serving the feed as it was");
    s.replace(next);
    if (!s.quiet) std::fprintf(stderr, "podcastfeed: the folder changed; serving %d episodes\n", next->episodes);
  });
}
