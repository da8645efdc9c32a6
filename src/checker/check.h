// The base checker: reads every table of a snippet base (the main table and
// the work table of every area it lists) and reports what is wrong, one line
// per problem naming the file and the record or tag; with repair it mends
// what can be mended without losing a readable record or memo, keeping a
// copy of every file before it changes it.
//
// What is checked, per table: the header against the file size and the
// record count, the field descriptors against the base's layout, the end
// marker, the deletion flags; every memo pointer in range and every memo
// block's length inside the memo file, the memo file's next free block, every
// TEXT memo a whole implode stream; every tag of the index walked in key
// order with one key per record equal to its key expression on that record;
// the main table's per-area counts against the work tables; leftover intent
// journals and staged files of interrupted writes.
#pragma once

#include <cstdio>
#include <string>

namespace tov::checker {

inline constexpr int kExitClean = 0;
inline constexpr int kExitProblems = 1;
inline constexpr int kExitCannotRun = 2;

struct Options {
  std::string base_dir;             // host path of the base directory
  std::string main_name = "TOVEK";  // the main table's name, without ".dbf"
  bool repair = false;
  bool progress = false;      // a progress line on standard error
  long lock_wait_ms = 30000;  // wait for a running updater at most this long
};

// Runs the check (and the repair) and prints the findings and a summary to
// out. Returns kExitClean when the base is sound (after the repair, when
// asked), kExitProblems when problems were found (remain), kExitCannotRun
// when the base cannot be checked at all (no base directory or main table,
// the base held by another process).
int CheckBase(const Options& options, std::FILE* out);

}  // namespace tov::checker
