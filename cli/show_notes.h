// Show notes beside a media file: NAME.md, Markdown rendered to HTML by
// cmark in its safe mode (raw HTML and unsafe links left out), or NAME.txt,
// plain text made HTML paragraphs. The notes go out as the item's
// content:encoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The largest notes file read, and the bound of the HTML an episode keeps
// (the library's show notes are shorter than this).
constexpr std::size_t NOTES_FILE_MAX = 1u << 20;
constexpr std::size_t NOTES_HTML_MAX = 16384;

// What one media file's notes file gave.
struct show_notes {
  enum status_kind { none, ok, bad } status = none;
  std::string html;     // the notes as HTML, when ok
  std::string file;     // the notes file's path, when there is one
  std::string message;  // what is wrong with it, when bad
};

// The notes of the media file at `media_path` (its folder's NAME.md, else
// NAME.txt).
show_notes read_show_notes(const std::string &media_path);

// Whether the folder of the media file at `media_path` lists a notes file of
// either kind: a folder that lists none holds no episode's notes, which is
// asked without a copy of the path.
bool may_have_notes(std::string_view media_path);

// Plain text as HTML: paragraphs at blank lines, lines kept with <br>,
// every character that HTML reads as markup escaped.
std::string text_paragraphs(const std::string &text);
