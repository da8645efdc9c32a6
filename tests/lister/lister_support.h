// Helpers shared by the lister tests: the text buffer as a string, and a
// memo-full handler that counts refusals instead of prompting.
#pragma once

#include <string>
#include <string_view>

namespace tov::testing {

void SetMemoText(std::string_view text);
std::string MemoText();

// Installs a counting memo-full handler for the life of the object.
class CountMemoFull {
 public:
  CountMemoFull();
  ~CountMemoFull();
  int count() const;
};

// Bytes of s shown with CR and LF escaped, for readable failures.
std::string Visible(std::string_view s);

}  // namespace tov::testing
