/*
 * Reads the snippet source tree into SourceTree. ReadSourceTree takes the area folders in sorted
 * order, and ReadArea reads each folder's area file and its sorted snippet files. ParseSnippet
 * splits a file into lines and reads its "Key: value" header. It then converts each field to code
 * page 866 within its field width, checks the dates, and settles the project name from the Project
 * header, the attachment or the file name. Finally it builds the text with CR LF line breaks,
 * HTML-escaping the lines that follow the description marker. The first fault stops everything
 * with a "file:line:" message. Warnings only accumulate.
 */
#include "packer/source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "memo/memo.h"
#include "packer/cp866.h"
#include "util/casemap.h"
#include "util/str.h"

namespace tov::packer {
namespace {

namespace fs = std::filesystem;

// Lines are joined with CR LF whatever break the source used, because SplitLines has already
// removed LF and a CR just before it.
constexpr char kCrLf[] = "\r\n";
constexpr char kDescriptionMarker[] = "{>$DESCRIPTION";
// Markers whose value runs to the next closing brace.
constexpr const char* kValueMarkers[] = {"{ARCHIVE", "{SIZE", kDescriptionMarker};
// Markers that, met in source code after the description line, the site
// would take for the snippet's own markers when the text has none before.
constexpr const char* kCodeTraps[] = {"{ARCHIVE", "{SIZE"};

// number is the line's position in the file and is kept for messages, because trailing empty lines
// are dropped and the body starts partway down.
struct Line {
  int number;  // 1-based
  std::string text;
};

// Gives the "areas/util/grep.txt:12: " prefix used by every located message.
std::string Where(const fs::path& file, int line) {
  return file.string() + ":" + std::to_string(line) + ": ";
}

// Splits on LF; a CR right before the LF belongs to the line break.
std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  int number = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = content.size();
    std::string_view text = content.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({++number, std::string(text)});
    start = last ? content.size() : end + 1;
  }
  return lines;
}

// Only spaces and tabs are trimmed, and an all-blank string gives an empty one.
std::string TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// `column_offset` counts the characters of the line before `utf8`.
Status Convert(const fs::path& file, int line, std::string_view utf8, std::string* out,
               std::size_t column_offset = 0) {
  Cp866Result r = Utf8ToCp866Strict(utf8);
  if (!r.ok) {
    return Status::InvalidArgument(Where(file, line) + "column " +
                                   std::to_string(column_offset + r.column) + ": " + r.error);
  }
  *out = std::move(r.text);
  return Status::OK();
}

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A DOS-style name: 1-8 name characters, optionally a point and 1-3 more.
// `name` is upper case already. Returns an empty string when valid.
std::string CheckDosName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > kProjectStemWidth) {
    return "needs 1 to " + std::to_string(kProjectStemWidth) + " characters before any point";
  }
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > kProjectExtWidth)) {
    return "needs 1 to " + std::to_string(kProjectExtWidth) + " characters after its point";
  }
  if (!std::all_of(stem.begin(), stem.end(), NameChar) ||
      !std::all_of(ext.begin(), ext.end(), NameChar)) {
    return "may hold only the letters A-Z, digits, '_' and '-' (and one point)";
  }
  return {};
}

// A year divisible by 100 is a leap year only when it is also divisible by 400.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD" to "YYYYMMDD"; empty when not a real date.
std::string ParseDate(std::string_view s) {
  // Only the exact form with dashes at positions 4 and 7 is accepted, so a date without leading
  // zeros is refused.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return {};
  std::string digits =
      std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  // std::stoi cannot throw here because every character was checked to be a digit.
  const int y = std::stoi(digits.substr(0, 4));
  const int m = std::stoi(digits.substr(4, 2));
  const int d = std::stoi(digits.substr(6, 2));
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Year 0000, month 00 and day 00 are refused. The month is checked before it indexes kDays.
  if (y < 1 || m < 1 || m > 12 || d < 1) return {};
  // February gets 29 days only in a leap year, so a 29th of February in a year like 1900 gives an
  // empty result.
  const int max_day = kDays[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0);
  if (d > max_day) return {};
  return digits;
}

struct HeaderValue {
  int line = 0;
  std::string value;       // UTF-8 as written, trimmed
  // Counted in characters, not bytes, so it can be added to a converter column that counts
  // characters.
  std::size_t column = 0;  // characters of the line before the value
};

// Characters (not bytes) of UTF-8 text: every byte but continuation bytes.
std::size_t CountChars(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Reads "Key: value" lines up to the first empty line (or the end). Keys are
// folded to upper case; `allowed` lists the upper-case keys.
Status ReadHeader(const fs::path& file, const std::vector<Line>& lines,
                  const std::vector<std::string>& allowed,
                  std::map<std::string, HeaderValue>* header, std::size_t* body_start) {
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (TrimBlanks(l.text).empty()) break;
    // Only the first colon ends the key, so "Subj: a: b" has the value "a: b".
    const auto colon = l.text.find(':');
    if (colon == std::string::npos) {
      return Status::InvalidArgument(Where(file, l.number) +
                                     "expected a header line \"Key: value\" or an empty line");
    }
    const std::string key = AsciiUpper(TrimBlanks(std::string_view(l.text).substr(0, colon)));
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      std::string list;
      for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
      return Status::InvalidArgument(Where(file, l.number) + "unknown header \"" +
                                     TrimBlanks(std::string_view(l.text).substr(0, colon)) +
                                     "\" (known: " + list + ")");
    }
    if (header->count(key)) {
      return Status::InvalidArgument(Where(file, l.number) + "header " + key +
                                     " given twice (first on line " +
                                     std::to_string((*header)[key].line) + ")");
    }
    const std::string_view rest = std::string_view(l.text).substr(colon + 1);
    // For a value that is all blanks, find_first_not_of gives npos, which is capped to the rest's
    // length, so the column still points past the blanks.
    const std::size_t lead = std::min(rest.find_first_not_of(" \t"), rest.size());
    (*header)[key] = {l.number, TrimBlanks(rest),
                      CountChars(std::string_view(l.text).substr(0, colon + 1 + lead))};
  }
  *body_start = i < lines.size() ? i + 1 : i;
  return Status::OK();
}

// Converts header `key` and checks its length in code page 866 characters.
Status HeaderText(const fs::path& file, const std::map<std::string, HeaderValue>& header,
                  const std::string& key, bool required, std::size_t width, std::string* out,
                  int header_end_line) {
  const auto it = header.find(key);
  if (it == header.end() || it->second.value.empty()) {
    if (!required) return Status::OK();
    // A missing key has no line of its own, so the line that ended the header is named instead.
    const int line = it == header.end() ? header_end_line : it->second.line;
    return Status::InvalidArgument(Where(file, line) + "the header " + key +
                                   " is missing or empty");
  }
  Status s = Convert(file, it->second.line, it->second.value, out, it->second.column);
  if (!s.ok()) return s;
  if (out->size() > width) {
    return Status::InvalidArgument(Where(file, it->second.line) + key + " has " +
                                   std::to_string(out->size()) + " characters; its field holds " +
                                   std::to_string(width));
  }
  return Status::OK();
}

// `upper_needle` must already be upper case, because only the text's bytes are folded by UpCase.
// Returns the first match at or after `from`, or npos.
std::size_t FindNoCase(std::string_view text, std::string_view upper_needle, std::size_t from) {
  if (upper_needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + upper_needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < upper_needle.size() && UpCase(text[i + k]) == upper_needle[k]) ++k;
    if (k == upper_needle.size()) return i;
  }
  return std::string_view::npos;
}

Status ReadFile(const fs::path& file, std::string* content) {
  // Binary mode keeps CR bytes, so SplitLines can treat CR LF itself the same way on every
  // platform.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::IOError(file.string() + ": cannot open for reading");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Status::IOError(file.string() + ": read error");
  *content = ss.str();
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A leading UTF-8 byte order mark is dropped so it does not end up inside the first header key.
  if (std::string_view(*content).substr(0, kBom.size()) == kBom) content->erase(0, kBom.size());
  return Status::OK();
}

using Header = std::map<std::string, HeaderValue>;

// From, Addr and Subj, within their fields.
Status ReadTexts(const fs::path& file, const Header& header, int header_end,
                 SnippetSource* snippet) {
  Status s;
  // FROM and SUBJ are required and ADDR is optional. The first fault in that order is returned.
  if (!(s = HeaderText(file, header, "FROM", true, kFromWidth, &snippet->from, header_end)).ok() ||
      !(s = HeaderText(file, header, "ADDR", false, kAddrWidth, &snippet->addr, header_end)).ok() ||
      !(s = HeaderText(file, header, "SUBJ", true, kSubjWidth, &snippet->subj, header_end)).ok()) {
    return s;
  }
  return Status::OK();
}

// Date (required) and Added (Date when not given), written YYYY-MM-DD.
Status ReadDates(const fs::path& file, const Header& header, int header_end,
                 SnippetSource* snippet) {
  // DATE must be present but ADDED may be missing. Either one, when given, must be a real date and
  // is stored as YYYYMMDD.
  for (const char* key : {"DATE", "ADDED"}) {
    const auto it = header.find(key);
    if (it == header.end()) {
      if (std::string_view(key) == "DATE") {
        return Status::InvalidArgument(Where(file, header_end) + "the header DATE is missing");
      }
      continue;
    }
    const std::string date = ParseDate(it->second.value);
    if (date.empty()) {
      return Status::InvalidArgument(Where(file, it->second.line) + key + " \"" + it->second.value +
                                     "\" is not a date written YYYY-MM-DD");
    }
    (std::string_view(key) == "DATE" ? snippet->date : snippet->added) = date;
  }
  // With no Added line, the added date is the snippet's own date.
  if (snippet->added.empty()) snippet->added = snippet->date;
  return Status::OK();
}

// The Attachment header: a file of the area folder with a DOS name that
// agrees with `project` (when given). Sets the snippet's attachment and
// `*name` to its upper-case name.
Status ReadAttachment(const fs::path& file, const HeaderValue& value, const std::string& project,
                      int project_line, SnippetSource* snippet, std::string* name,
                      std::vector<std::string>* warnings) {
  const std::string& written = value.value;
  if (written.find('/') != std::string::npos || written.find('\\') != std::string::npos) {
    return Status::InvalidArgument(Where(file, value.line) + "the attachment \"" + written +
                                   "\" must be a file of the area folder, without a path");
  }
  const std::string upper = AsciiUpper(written);
  if (const std::string why = CheckDosName(upper); !why.empty()) {
    return Status::InvalidArgument(Where(file, value.line) + "the attachment name \"" + written +
                                   "\" " + why);
  }
  // The project may equal the whole attachment name or its part before the point, so Project
  // "TOOL" agrees with "tool.zip" and so does "TOOL.ZIP".
  if (!project.empty() && project != upper && project != upper.substr(0, upper.find('.'))) {
    return Status::InvalidArgument(Where(file, project_line) + "Project " + project +
                                   " differs from the attachment's name " + upper +
                                   ", which is the project name of a snippet with attachment");
  }
  // The name is used as written, not in upper case, to find the file beside the snippet.
  const fs::path path = file.parent_path() / written;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return Status::NotFound(Where(file, value.line) + "the attachment " + path.string() +
                            " is not a readable file");
  }
  snippet->attachment = path;
  // A name not ending in .ZIP is still accepted, but with a warning: for "tool.arj" the site would
  // link "tool.zip".
  if (upper.size() < 4 || upper.substr(upper.size() - 4) != ".ZIP") {
    warnings->push_back(Where(file, value.line) + "the site links the archive as " +
                        Lower(upper.substr(0, upper.find('.'))) + ".zip, not as " + written);
  }
  *name = upper;
  return Status::OK();
}

// The project names the snippet's page and archive on the site: the
// Project header, else the file name; an attachment is carried under its
// own name, which therefore is the project.
Status ReadProject(const fs::path& file, const Header& header, int header_end,
                   SnippetSource* snippet, std::vector<std::string>* warnings) {
  std::string project;
  int project_line = header_end;
  if (const auto it = header.find("PROJECT"); it != header.end()) {
    project = AsciiUpper(it->second.value);
    project_line = it->second.line;
  }
  if (const auto it = header.find("ATTACHMENT"); it != header.end()) {
    std::string name;
    Status s = ReadAttachment(file, it->second, project, project_line, snippet, &name, warnings);
    if (!s.ok()) return s;
    project = name;
    project_line = it->second.line;
  }
  if (project.empty()) {
    project = AsciiUpper(file.stem().string());
    if (const std::string why = CheckDosName(project); !why.empty()) {
      return Status::InvalidArgument(Where(file, 1) + "the file name gives the project name \"" +
                                     project + "\", which " + why +
                                     "; rename the file or add a Project: line");
    }
  } else if (const std::string why = CheckDosName(project); !why.empty()) {
    return Status::InvalidArgument(Where(file, project_line) + "the project name \"" + project +
                                   "\" " + why);
  }
  snippet->project = project;
  return Status::OK();
}

// Which code traps the snippet's own text (before the description marker)
// holds: those are its markers, and the same text in its code is no trap.
using TrapMarks = bool[std::size(kCodeTraps)];

// A line before the description marker, as written: every value marker
// closes on its line.
Status ProseLine(const fs::path& file, int number, const std::string& line, TrapMarks& marked) {
  for (const char* marker : kValueMarkers) {
    const std::size_t at = FindNoCase(line, marker, 0);
    if (at != std::string::npos && line.find('}', at) == std::string::npos) {
      return Status::InvalidArgument(Where(file, number) + "the marker " +
                                     line.substr(at, std::strlen(marker)) +
                                     " has no closing \"}\" on its line");
    }
  }
  for (std::size_t t = 0; t < std::size(kCodeTraps); ++t) {
    marked[t] |= FindNoCase(line, kCodeTraps[t], 0) != std::string::npos;
  }
  return Status::OK();
}

// A line of code after the description marker, HTML-escaped; a warning for
// text the site would take for the snippet's marker.
std::string CodeLine(const fs::path& file, int number, const std::string& line,
                     const TrapMarks& marked, std::vector<std::string>* warnings) {
  for (std::size_t t = 0; t < std::size(kCodeTraps); ++t) {
    const char* trap = kCodeTraps[t];
    if (!marked[t] && FindNoCase(line, trap, 0) != std::string::npos) {
      warnings->push_back(Where(file, number) + "the code holds \"" + std::string(trap) +
                          "\"; the site takes the first such text of a snippet as its marker");
    }
  }
  return EscapeHtml(line);
}

// The text from line index `body` on: converted line by line, CR LF
// between lines, trailing empty lines dropped. Everything after the
// description marker's line is code.
Status ReadText(const fs::path& file, const std::vector<Line>& lines, std::size_t body,
                int header_end, std::string* out, std::vector<std::string>* warnings) {
  std::size_t end = lines.size();
  while (end > body && TrimBlanks(lines[end - 1].text).empty()) --end;
  if (end == body) {
    return Status::InvalidArgument(Where(file, header_end) + "no snippet text after the header");
  }
  std::string text;
  bool in_code = false;
  TrapMarks marked = {};
  for (std::size_t i = body; i < end; ++i) {
    std::string converted;
    Status s = Convert(file, lines[i].number, lines[i].text, &converted);
    if (!s.ok()) return s;
    if (in_code) {
      text += CodeLine(file, lines[i].number, converted, marked, warnings);
    } else {
      if (!(s = ProseLine(file, lines[i].number, converted, marked)).ok()) return s;
      if (FindNoCase(converted, kDescriptionMarker, 0) != std::string::npos) in_code = true;
      text += converted;
    }
    text += kCrLf;
  }
  // The limit is checked on code page 866 bytes after escaping and CR LF are added, the last
  // line's CR LF included. This keeps StoreText's copy into Memo within its buffer.
  if (text.size() > kMaxMemoSize) {
    return Status::InvalidArgument(file.string() + ": the text has " + std::to_string(text.size()) +
                                   " bytes; a snippet holds at most " +
                                   std::to_string(kMaxMemoSize));
  }
  *out = std::move(text);
  return Status::OK();
}

}  // namespace

// Only &, < and > are replaced, so quotes pass unchanged. A line of n plain bytes stays n bytes,
// while each < adds 3.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Status ParseSnippet(const fs::path& file, std::string_view content, SnippetSource* snippet,
                    std::vector<std::string>* warnings) {
  const std::vector<Line> lines = SplitLines(content);
  Header header;
  std::size_t body = 0;
  Status s =
      ReadHeader(file, lines, {"FROM", "ADDR", "SUBJ", "DATE", "ADDED", "PROJECT", "ATTACHMENT"},
                 &header, &body);
  if (!s.ok()) return s;
  // header_end is the line number of the empty line that ended the header. It is 1 when there are
  // no lines.
  const int header_end = body > 0 ? lines[body - 1].number : 1;
  // The file is recorded before the checks, so later stages such as StoreText can name it in their
  // messages.
  snippet->file = file;
  if (!(s = ReadTexts(file, header, header_end, snippet)).ok() ||
      !(s = ReadDates(file, header, header_end, snippet)).ok() ||
      !(s = ReadProject(file, header, header_end, snippet, warnings)).ok()) {
    return s;
  }
  return ReadText(file, lines, body, header_end, &snippet->text, warnings);
}

Status ReadArea(const fs::path& folder, AreaSource* area, std::vector<std::string>* warnings) {
  area->folder = folder;
  std::error_code ec;
  fs::path area_file;
  std::vector<fs::path> snippet_files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Hidden entries (a leading point) and anything that is not a regular file are skipped.
    if (name.empty() || name[0] == '.' || !entry.is_regular_file(ec)) continue;
    if (AsciiUpper(name) == AsciiUpper(kAreaFileName)) {
      area_file = entry.path();
    } else if (name.size() > std::strlen(kSnippetSuffix) &&
               AsciiUpper(name.substr(name.size() - std::strlen(kSnippetSuffix))) ==
                   AsciiUpper(kSnippetSuffix)) {
      snippet_files.push_back(entry.path());
    }
  }
  // A listing error stops the area rather than giving a partial list.
  if (ec) return Status::IOError(folder.string() + ": cannot list the folder: " + ec.message());
  if (area_file.empty()) {
    return Status::NotFound(folder.string() + ": no " + kAreaFileName +
                            " (with \"Id:\" and \"Description:\" lines)");
  }

  std::string content;
  Status s = ReadFile(area_file, &content);
  if (!s.ok()) return s;
  const std::vector<Line> lines = SplitLines(content);
  std::map<std::string, HeaderValue> header;
  std::size_t body = 0;
  if (!(s = ReadHeader(area_file, lines, {"ID", "DESCRIPTION"}, &header, &body)).ok()) return s;
  const int last_line = lines.empty() ? 1 : lines.back().number;
  if (!header.count("ID") || header["ID"].value.empty()) {
    return Status::InvalidArgument(Where(area_file, last_line) + "the header ID is missing");
  }
  area->id = AsciiUpper(header["ID"].value);
  // The identifier must pass the same name rules as a project but without any point, and also be
  // at most kAreaIdWidth characters.
  if (area->id.size() > kAreaIdWidth || area->id.find('.') != std::string::npos ||
      !CheckDosName(area->id).empty()) {
    return Status::InvalidArgument(Where(area_file, header["ID"].line) + "the area identifier \"" +
                                   header["ID"].value + "\" needs 1 to " +
                                   std::to_string(kAreaIdWidth) +
                                   " of the letters A-Z, digits, '_' and '-'");
  }
  if (!(s = HeaderText(area_file, header, "DESCRIPTION", true, kAreaDescrWidth, &area->descr,
                       last_line))
           .ok()) {
    return s;
  }
  // The description is also kept as written in UTF-8, for the console listing that PadRight
  // aligns.
  area->descr_utf8 = header["DESCRIPTION"].value;

  // Sorting the paths fixes the order of snippets in the packet, whatever order the folder listing
  // gives.
  std::sort(snippet_files.begin(), snippet_files.end());
  if (snippet_files.empty()) {
    return Status::NotFound(folder.string() + ": the area has no snippet files (*" +
                            kSnippetSuffix + ")");
  }
  // Checked per area only: "TOOL.ZIP" and "tool.arj" both give the page "tool", so the second one
  // is refused.
  std::map<std::string, fs::path> pages;  // page name -> file that uses it
  for (const fs::path& file : snippet_files) {
    if (!(s = ReadFile(file, &content)).ok()) return s;
    SnippetSource snippet;
    if (!(s = ParseSnippet(file, content, &snippet, warnings)).ok()) return s;
    // The site names a snippet's page and archive after the project's part
    // before the point, in lower case; two snippets must not share them.
    const std::string page = Lower(snippet.project.substr(0, snippet.project.find('.')));
    if (const auto it = pages.find(page); it != pages.end()) {
      return Status::InvalidArgument(file.string() + ": the project name " + snippet.project +
                                     " gives the page " + page + ".htm, which " +
                                     it->second.string() + " already uses");
    }
    pages[page] = file;
    area->snippets.push_back(std::move(snippet));
  }
  return Status::OK();
}

Status ReadSourceTree(const fs::path& dir, SourceTree* tree) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Status::NotFound(dir.string() + ": not a folder");
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Only visible subfolders count as areas, and loose files at the top are ignored.
    if (!name.empty() && name[0] != '.' && entry.is_directory(ec)) folders.push_back(entry.path());
  }
  if (ec) return Status::IOError(dir.string() + ": cannot list the folder: " + ec.message());
  // Sorting fixes the order of areas in the packet.
  std::sort(folders.begin(), folders.end());
  if (folders.empty()) return Status::NotFound(dir.string() + ": no area folders");
  std::map<std::string, fs::path> ids;
  for (const fs::path& folder : folders) {
    AreaSource area;
    Status s = ReadArea(folder, &area, &tree->warnings);
    if (!s.ok()) return s;
    // Area identifiers must be unique across the whole tree, and the message names the folder that
    // claimed it first.
    if (const auto it = ids.find(area.id); it != ids.end()) {
      return Status::InvalidArgument(folder.string() + ": the area identifier " + area.id +
                                     " is already used by " + it->second.string());
    }
    ids[area.id] = folder;
    tree->areas.push_back(std::move(area));
  }
  return Status::OK();
}

}  // namespace tov::packer
