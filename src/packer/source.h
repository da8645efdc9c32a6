// Snippet sources for an update packet, as people write them.
//
// A source folder holds one subfolder per area:
//
//   <source>/<folder>/AREA.txt       "Id: CPP" and "Description: C and C++"
//   <source>/<folder>/<name>.txt     one snippet each (every other .txt file)
//   <source>/<folder>/<file>         attachments named by a snippet
//
// A snippet file starts with header lines "Key: value" (keys in any case):
//
//   From:       author                        required, at most 25 characters
//   Addr:       author's address              optional, at most 35
//   Subj:       subject                       required, at most 52
//   Date:       YYYY-MM-DD                    required
//   Added:      YYYY-MM-DD                    optional, defaults to Date
//   Project:    page and archive name         optional, defaults to the file
//                                             name without ".txt"
//   Attachment: a file of the area folder     optional; its name becomes the
//                                             project name
//
// then one empty line, then the snippet text with its markers. Everything
// is UTF-8 and converted to code page 866 with CR LF line breaks; lengths
// count code page 866 characters. The text after the "{>$Description" line is
// source code shown in a <pre> block, so "&", "<" and ">" there are written
// as HTML entities; the text before it is HTML as written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/layout.h"
#include "util/status.h"

namespace tov::packer {

inline constexpr std::size_t kFromWidth = layout::kFromWidth;
inline constexpr std::size_t kAddrWidth = layout::kAddrWidth;
inline constexpr std::size_t kSubjWidth = layout::kSubjWidth;
inline constexpr std::size_t kProjectWidth = layout::kProjectWidth;
inline constexpr std::size_t kProjectStemWidth = 8;                // name part of a project
inline constexpr std::size_t kProjectExtWidth = 3;                 // extension part
inline constexpr std::size_t kAreaIdWidth = layout::kAreaIdWidth;  // what the updater reads
inline constexpr std::size_t kAreaDescrWidth = layout::kPacketAreaDescrWidth;
inline constexpr int kDateWidth = layout::kDateWidth;  // YYYYMMDD as stored

inline constexpr char kAreaFileName[] = "AREA.txt";
inline constexpr char kSnippetSuffix[] = ".txt";

struct SnippetSource {
  std::filesystem::path file;        // the source file
  std::string from, addr, subj;      // code page 866, within their widths
  std::string date, added;           // YYYYMMDD
  std::string project;               // upper case, e.g. "QSORT" or "HEXDUMP.ZIP"
  std::filesystem::path attachment;  // empty when there is none
  std::string text;                  // code page 866, CR LF line breaks
};

struct AreaSource {
  std::filesystem::path folder;
  std::string id;          // upper case, 1 to kAreaIdWidth characters
  std::string descr;       // code page 866, at most kAreaDescrWidth
  std::string descr_utf8;  // the description as written, for messages
  std::vector<SnippetSource> snippets;
};

struct SourceTree {
  std::vector<AreaSource> areas;      // in order of folder names
  std::vector<std::string> warnings;  // "file:line: ..." notes that do not stop packing
};

// Reads every area folder of `dir`. Not OK with a message "file:line: what"
// (or "folder: what") at the first fault: a missing or unknown header, a
// value too long for its field, a bad date or name, a character that code
// page 866 cannot hold, a marker without its closing brace, a missing
// attachment, two areas with one identifier, two snippets of an area with one
// project name, an area without snippets, a text longer than a memo holds.
Status ReadSourceTree(const std::filesystem::path& dir, SourceTree* tree);

// Reads one area folder (its AREA.txt and snippet files).
Status ReadArea(const std::filesystem::path& folder, AreaSource* area,
                std::vector<std::string>* warnings);

// Parses one snippet file's content; `file` names it in messages and locates
// its attachment.
Status ParseSnippet(const std::filesystem::path& file, std::string_view content,
                    SnippetSource* snippet, std::vector<std::string>* warnings);

// "&", "<" and ">" of `text` as HTML entities.
std::string EscapeHtml(std::string_view text);

}  // namespace tov::packer
