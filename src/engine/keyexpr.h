// Index key expressions: FIELD or UPPER(FIELD) over a character field. The
// key is the field's bytes (blank padded to its width), upper-cased in code
// page 866 for UPPER; keys compare as unsigned bytes.
#pragma once

#include <string>
#include <string_view>

#include "engine/table.h"
#include "util/status.h"

namespace tov::engine {

// UPPER of the index keys, one byte: a-z, а-п, р-я, ё and the Ukrainian and
// Belarusian є ї ў (0xF3 0xF5 0xF7) to their capitals.
unsigned char KeyUpper(unsigned char c);

class KeyExpr {
 public:
  // Parses `text` (names without regard to case, blanks allowed around the
  // parentheses) against the table's fields. NotSupported for anything else.
  static Status Parse(std::string_view text, const Table& table, KeyExpr* out);

  std::size_t key_len() const { return len_; }
  // The key of a record image (deletion flag at byte 0).
  std::string Evaluate(std::string_view record) const;

 private:
  std::size_t offset_ = 0;
  std::size_t len_ = 0;
  bool upper_ = false;
};

}  // namespace tov::engine
