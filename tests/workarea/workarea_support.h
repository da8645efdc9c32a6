// Helpers of the tests that drive the work areas: a reset of the areas
// between tests and the work table's layout as a field procedure; the
// engine's helpers are in engine/engine_support.h.
#pragma once

#include <string>

#include "engine/engine_support.h"
#include "workarea/dbapi.h"

namespace tov::testing {

// Closes every work area and restores the default settings.
inline void ResetEngine() { ResetWorkAreas(); }

// The work table's layout (WorkFields()) as a field procedure for CreateDBF.
inline bool WorkProc(int n, std::string& name, char& type, int& len, int& dec) {
  const auto& fields = WorkFields();
  if (n < 1 || static_cast<std::size_t>(n) > fields.size()) return false;
  const engine::FieldSpec& f = fields[static_cast<std::size_t>(n - 1)];
  name = f.name;
  type = f.type;
  len = f.len;
  dec = f.dec;
  return true;
}

}  // namespace tov::testing
