// updater_basecheck DIR TABLE: prints TABLE of directory DIR as our engine
// reads it, for the script tests to compare with other readers:
//   R <tab> recno <tab> 0|1 (deleted)
//   F <tab> recno <tab> FIELD <tab> hex of the value
// Character, numeric, date and logical fields as FieldGet gives them, TEXT
// unpacked by ReadMemo, ATTACHME as stored. Then walks both index tags and
// checks that every record comes once, keys in ascending byte order. Exit
// status 0 when the table and its index are sound, 1 otherwise.
//
// updater_basecheck --open DIR TABLE: only opens the table for writing and
// closes it again, as any program of the base does first; an update of the
// table that a stopped process left half done is finished by that open.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memo/memo.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace {

constexpr std::string_view kMainFields[] = {"AREA", "FILENAME", "LASTREAD", "LASTORDER",
                                            "MSGCOUNT"};
constexpr std::string_view kWorkFields[] = {"FROM",    "ADDR", "SUBJ",     "DATE", "APDATE",
                                            "PROJECT", "NEW",  "FILENAME", "AREA"};
// Tag number -> field of its key, main and work table.
constexpr std::string_view kMainTags[] = {"AREA", "FILENAME"};
constexpr std::string_view kWorkTags[] = {"FROM", "SUBJ"};

std::string Hex(const void* data, std::size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < len; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// The key of UPPER(field): code page 866 upper case, also є ї ў.
std::string KeyOf(std::string_view field) {
  std::string key = tov::Upper(tov::FieldGet(field));
  for (char& c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0xF3 || b == 0xF5 || b == 0xF7) c = static_cast<char>(b - 1);
  }
  return tov::RTrim(key);
}

}  // namespace

int main(int argc, char** argv) {
  const bool open_only = argc == 4 && std::string_view(argv[1]) == "--open";
  if (open_only) ++argv;
  if (argc != 3 && !open_only) {
    std::fprintf(stderr, "usage: updater_basecheck [--open] DIR TABLE\n");
    return 2;
  }
  tov::MemoStartup();
  // --open stands for the next updater run, which holds the base as its
  // writer and finishes what a stopped run left unfinished.
  tov::SetRecoveryOnOpen(open_only);
  const std::string path = std::string(argv[1]) + "\\" + argv[2];
  if (!tov::Use(path, "CHECK", true)) {
    std::printf("cannot open %s: %s\n", path.c_str(), tov::EngineError().c_str());
    return 1;
  }
  if (open_only) {
    const bool sound = tov::EngineError().empty();
    if (!sound) std::printf("%s\n", tov::EngineError().c_str());
    tov::Use("", "", false);
    return sound ? 0 : 1;
  }
  const bool main_table = tov::FieldExists("MSGCOUNT");
  int problems = 0;

  tov::SetDeleted(false);
  tov::SetOrderTo(0);
  std::uint32_t count = 0;
  for (tov::GoTop(); !tov::dEOF(); tov::Skip(1)) {
    ++count;
    const std::uint32_t rec = tov::RecNo();
    if (rec != count) {
      std::printf("record order gives %u at place %u\n", rec, count);
      ++problems;
    }
    std::printf("R\t%u\t%d\n", rec, tov::Deleted() ? 1 : 0);
    auto print = [rec](std::string_view name, const std::string& value) {
      std::printf("F\t%u\t%.*s\t%s\n", rec, static_cast<int>(name.size()), name.data(),
                  Hex(value.data(), value.size()).c_str());
    };
    for (std::string_view name :
         main_table
             ? std::vector<std::string_view>(std::begin(kMainFields), std::end(kMainFields))
             : std::vector<std::string_view>(std::begin(kWorkFields), std::end(kWorkFields))) {
      if (tov::FieldExists(name)) print(name, tov::FieldGet(name));
    }
    if (!main_table && tov::FieldExists("TEXT")) {
      tov::ReadMemo("TEXT");
      print("TEXT", std::string(reinterpret_cast<const char*>(tov::Memo), tov::Memo_Size));
    }
    if (!main_table && tov::FieldExists("ATTACHME")) {
      std::vector<char> bytes(tov::MemoSize("ATTACHME"));
      std::int32_t got = static_cast<std::int32_t>(bytes.size());
      if (got > 0) tov::MemoLoad("ATTACHME", bytes.data(), got);
      if (got < 0 || static_cast<std::size_t>(got) != bytes.size()) {
        std::printf("attachment of record %u: %d of %zu bytes\n", rec, got, bytes.size());
        ++problems;
      }
      print("ATTACHME", std::string(bytes.data(), bytes.size()));
    }
  }

  const std::string cdx = path + ".cdx";
  if (!tov::GSFileExists(cdx) || !tov::Index(cdx, main_table ? "AREAID" : "SUBJ")) {
    std::printf("no index %s: %s\n", cdx.c_str(), tov::EngineError().c_str());
    return 1;
  }
  const auto* tags = main_table ? kMainTags : kWorkTags;
  for (int order = 1; order <= 2; ++order) {
    tov::SetOrderTo(order);
    tov::SetDeleted(false);
    std::set<std::uint32_t> seen;
    std::string last;
    bool first = true;
    for (tov::GoTop(); !tov::dEOF(); tov::Skip(1)) {
      const std::string key = KeyOf(tags[order - 1]);
      if (!first && key < last) {
        std::printf("tag %d: key of record %u before the previous key\n", order, tov::RecNo());
        ++problems;
      }
      if (!seen.insert(tov::RecNo()).second) {
        std::printf("tag %d: record %u twice\n", order, tov::RecNo());
        ++problems;
      }
      last = key;
      first = false;
      if (seen.size() > count) break;
    }
    if (seen.size() != count) {
      std::printf("tag %d walks %zu records, the table has %u\n", order, seen.size(), count);
      ++problems;
    }
  }
  tov::Use("", "", false);
  return problems == 0 ? 0 : 1;
}
