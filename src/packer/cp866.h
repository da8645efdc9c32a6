// Strict conversion of UTF-8 source lines to the code page 866 bytes the base
// stores.
//
// Snippet sources are written by people in UTF-8; the base holds code page
// 866. Characters outside the code page, control characters and malformed
// UTF-8 are refused with a message, never replaced, so that a packet never
// carries a silently changed text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov::packer {

// Result of converting one line of UTF-8 text.
struct Cp866Result {
  bool ok = true;
  std::string text;        // code page 866 bytes (valid when ok)
  std::string error;       // what was wrong, for a message naming file and line
  std::size_t column = 0;  // 1-based character column of the fault
};

// Converts `utf8`, one line without its line break. Tabs are kept; other
// control characters (DEL included), malformed or cut UTF-8 sequences and
// characters without a code page 866 form fail with a message that shows the
// character and its U+ value.
Cp866Result Utf8ToCp866Strict(std::string_view utf8);

}  // namespace tov::packer
