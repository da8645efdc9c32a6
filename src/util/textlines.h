// Reading DOS text files line by line: lines end in CR LF or LF (and, where
// the file's readers always took it so, a lone CR), a Ctrl+Z may end the
// text as DOS editors leave one, and only the first characters of a long
// line count.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "util/status.h"
#include "util/str.h"

namespace tov {

struct DosTextOptions {
  // A CR ends a line by itself (CR LF still counts as one break); otherwise
  // only LF does and a CR right before it is dropped.
  bool lone_cr_ends_line = false;
  // A Ctrl+Z (0x1A) ends the text; otherwise it is an ordinary byte.
  bool ctrl_z_ends_text = true;
  // Characters kept of each line; the rest of a longer line is skipped.
  std::size_t max_line = kMaxStr;
};

inline constexpr char kCtrlZ = '\x1A';

// Calls `on_line` for each line of `f`, read from its current position, in
// order and without the line break. A last line without a break is given
// when it has at least one byte; empty lines between breaks are given too.
// IOError when reading fails (the lines before the failure were given).
Status ReadDosTextLines(std::FILE* f, const DosTextOptions& options,
                        const std::function<void(const std::string&)>& on_line);

}  // namespace tov
