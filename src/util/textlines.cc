#include "util/textlines.h"

#include <cerrno>
#include <cstring>

namespace tov {

Status ReadDosTextLines(std::FILE* f, const DosTextOptions& options,
                        const std::function<void(const std::string&)>& on_line) {
  // Without the lone-CR rule one byte past the limit is kept, so that a CR
  // right before the LF is still seen and dropped.
  const std::size_t keep = options.lone_cr_ends_line ? options.max_line : options.max_line + 1;
  std::string line;
  bool have_line = false;  // a byte was read since the last break
  bool after_cr = false;   // the last byte was a CR that ended a line
  auto give = [&] {
    if (!options.lone_cr_ends_line && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > options.max_line) line.resize(options.max_line);
    on_line(line);
    line.clear();
    have_line = false;
  };
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (options.ctrl_z_ends_text && c == kCtrlZ) break;
    if (after_cr && c == '\n') {
      after_cr = false;
      continue;
    }
    after_cr = false;
    if (c == '\n' || (c == '\r' && options.lone_cr_ends_line)) {
      give();
      after_cr = c == '\r';
      continue;
    }
    have_line = true;
    if (line.size() < keep) line.push_back(static_cast<char>(c));
  }
  if (std::ferror(f) != 0) return Status::IOError(std::strerror(errno));
  if (have_line) give();
  return Status::OK();
}

}  // namespace tov
