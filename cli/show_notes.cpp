// Show notes files beside the media: read once each, checked, rendered.
#include "show_notes.h"

#include <cmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files.h"
#include "folder_names.h"
#include "page.h"
#include "utf8.h"

namespace {

std::string stem_path(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) return path;
  return path.substr(0, dot);
}

// Reads the notes file `base` + `ending` into `text`: false when there is
// no such file. A file there but unusable turns `notes` bad.
bool read_notes_file(const std::string &base, const char *ending, std::string &text, show_notes &notes) {
  const std::string path = base + ending;
  if (!listed_ending(path, ending)) return false;
  const read_result r = read_regular(path, text, NOTES_FILE_MAX);
  struct stat st = {};
  if (r.status == read_result::open_failed && r.error == ENOENT && lstat(path.c_str(), &st) != 0) return false;
  notes.file = path;
  notes.status = show_notes::bad;
  if (r.status == read_result::open_failed || r.status == read_result::read_failed)
    notes.message = std::string("cannot read it: ") + std::strerror(r.error);
  else if (r.status != read_result::ok) notes.message = "not a regular file of at most 1 MiB";
  else if (!xml_chars_ok(text.data(), text.size()))
    notes.message = "not UTF-8 text, or it holds characters a feed cannot carry";
  else notes.status = show_notes::ok;
  return true;
}

std::string markdown_html(const std::string &text) {
  // CMARK_OPT_DEFAULT is the safe mode: raw HTML becomes a comment and
  // javascript:, vbscript:, file: and most data: links are dropped.
  const std::unique_ptr<char, decltype(&std::free)> html(cmark_markdown_to_html(text.data(), text.size(),
                                                                                CMARK_OPT_DEFAULT),
                                                         &std::free);
  return html ? std::string(html.get()) : std::string();
}

}  // namespace

std::string text_paragraphs(const std::string &text) {
  std::string out, para;
  std::size_t at = 0;
  auto flush = [&] {
    if (!para.empty()) out += "<p>" + para + "</p>\n";
    para.clear();
  };
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) flush();
    else para += (para.empty() ? "" : "<br>\n") + html_text(line);
    at = end + 1;
  }
  flush();
  return out;
}

namespace {

// The folder of a media file's notes: its own ("" the current one).
std::string_view folder_of(std::string_view media_path) {
  const std::size_t slash = media_path.rfind('/');
  return media_path.substr(0, slash == std::string_view::npos ? 0 : slash);
}

}  // namespace

show_notes read_show_notes(const std::string &media_path) {
  show_notes notes;
  // A folder that lists no notes file of a kind holds none of any episode's.
  const std::string_view dir = folder_of(media_path);
  const bool any_md = any_listed_ending(dir, ".md"), any_txt = any_listed_ending(dir, ".txt");
  if (!any_md && !any_txt) return notes;
  const std::string base = stem_path(media_path);
  std::string text;
  bool markdown = true;
  if (!any_md || !read_notes_file(base, ".md", text, notes)) {
    markdown = false;
    if (!any_txt || !read_notes_file(base, ".txt", text, notes)) return notes;
  }
  if (notes.status != show_notes::ok) return notes;
  notes.html = markdown ? markdown_html(text) : text_paragraphs(text);
  if (notes.html.find_first_not_of(" \t\r\n") == std::string::npos) {
    notes.status = show_notes::none;  // an empty notes file says nothing
    notes.html.clear();
  }
  return notes;
}

bool may_have_notes(std::string_view media_path) {
  const std::string_view dir = folder_of(media_path);
  return any_listed_ending(dir, ".md") || any_listed_ending(dir, ".txt");
}
