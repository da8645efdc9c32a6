/*
 * Keeps two lists for the lister: the area list file's lines, sorted and without repeats, in
 * AreaColl, and one entry per area of the main table in AreaArray. TCollection is a growable array
 * of untyped pointers; TStringCollection keeps owned C strings in order by binary search, and
 * tAreaList owns appended tAreaObject entries. ReadAreaList fills AreaColl line by line through
 * AddAreaListLine. GetAreaCollection then walks the table and calls AreaListed for each area,
 * which can replace AreaID. ReadAreaList has to run first, since an empty AreaID keeps an area out
 * of AreaArray.
 */
#include "lister/arealist.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/fields.h"
#include "config/settings.h"
#include "console/console.h"
#include "fs/hostpath.h"
#include "lister/progress.h"
#include "util/str.h"
#include "util/textlines.h"
#include "workarea/dbapi.h"

namespace tov {

// Created by the first ReadAreaList and kept until DisposeAreaColl; AreaListed treats null as an
// empty list.
TStringCollection* AreaColl = nullptr;
pAreaList AreaArray = nullptr;

namespace {

constexpr int kIndexError = 213;
constexpr std::int32_t kDefaultPerPage = 10;

// Halts the program, so At and AtInsert never return with an index out of range.
[[noreturn]] void IndexError() {
  WriteLn("Runtime error 213: collection index out of range");
  Halt(kIndexError);
}

// Cuts the line before the first marker and drops the blanks before it.
void CutComment(std::string& line, std::string_view marker) {
  // Example: "MAIL   // x" with marker "//" becomes "MAIL".
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return;
  line.resize(at);
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

void NoteFull(std::string_view what) {
  // One flag for both kinds of overflow, so only the first overflow of the run gives a notice.
  static bool said = false;
  if (said) return;
  said = true;
  Notice(std::string("More than 16380 ") + std::string(what) + "; the rest are left out.");
}

}  // namespace

// ---- TCollection

TCollection::TCollection(int ALimit, int ADelta) : Delta(ADelta) { SetLimit(ALimit); }

// FreeAll is left to the derived destructors, because a virtual FreeItem called from here would
// reach only the base version.
TCollection::~TCollection() {
  // Derived destructors release their items; the array goes here.
  Count = 0;
  Items.reset();
  Limit = 0;
}

void* TCollection::At(int i) const {
  if (i < 0 || i >= Count) IndexError();
  return Items[i];
}

bool TCollection::AtInsert(int i, void* item) {
  if (i < 0 || i > Count) IndexError();
  // The list grows by Delta; when SetLimit cannot grow it (MaxCollectionSize reached or Delta 0),
  // nothing is inserted and the caller still owns the item.
  if (Count == Limit) {
    SetLimit(Limit + Delta);
    if (Count == Limit) return false;
  }
  for (int k = Count; k > i; --k) Items[k] = Items[k - 1];
  Items[i] = item;
  ++Count;
  return true;
}

bool TCollection::Insert(void* item) { return AtInsert(Count, item); }

// n is clamped to Count..MaxCollectionSize and the Count pointers are copied over; a limit of 0
// leaves Items null.
void TCollection::SetLimit(int n) {
  if (n < Count) n = Count;
  if (n > MaxCollectionSize) n = MaxCollectionSize;
  if (n == Limit) return;
  std::unique_ptr<void*[]> fresh;
  if (n > 0) {
    fresh = std::make_unique<void*[]>(static_cast<std::size_t>(n));
    for (int k = 0; k < Count; ++k) fresh[k] = Items[k];
  }
  Items = std::move(fresh);
  Limit = n;
}

int TCollection::IndexOf(void* item) const {
  for (int k = 0; k < Count; ++k)
    if (Items[k] == item) return k;
  return -1;
}

void TCollection::FreeAll() {
  for (int k = 0; k < Count; ++k) FreeItem(Items[k]);
  Count = 0;
}

void TCollection::FreeItem(void*) {}

// ---- TStringCollection

TStringCollection::TStringCollection() : TCollection(kLimit, kDelta) {}

TStringCollection::~TStringCollection() { FreeAll(); }

void TStringCollection::FreeItem(void* item) { delete[] static_cast<char*>(item); }

int TStringCollection::Compare(const void* a, const void* b) const {
  const int c = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Leaves index at the first position not below key, which is the match when there is one. Example:
// ["A","C"] and key "C": mid 0 gives low 1; mid 1 matches, high 0, low stays 1, so index 1.
bool TStringCollection::Search(const void* key, int& index) const {
  int low = 0, high = Count - 1;
  bool found = false;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = Compare(KeyOf(Items[mid]), key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (!Duplicates) low = mid;
      }
    }
  }
  index = low;
  return found;
}

bool TStringCollection::Insert(void* item) {
  int i = 0;
  // A repeat is released and reported as success, so the caller must not use the pointer after the
  // call.
  if (Search(KeyOf(item), i) && !Duplicates) {
    FreeItem(item);
    return true;
  }
  // When the list is full the string is released here as well and false is returned.
  if (!AtInsert(i, item)) {
    FreeItem(item);
    return false;
  }
  return true;
}

bool TStringCollection::InsertCopy(std::string_view line) {
  char* copy = new char[line.size() + 1];
  std::memcpy(copy, line.data(), line.size());
  copy[line.size()] = '\0';
  return Insert(copy);
}

int TStringCollection::IndexOf(void* item) const {
  int i = 0;
  if (!Search(KeyOf(item), i)) return -1;
  // Scans forward from the first equal key for the same pointer.
  for (int k = i; k < Count; ++k)
    if (Items[k] == item) return k;
  return -1;
}

// ---- tAreaList

tAreaList::tAreaList() : TCollection(kLimit, kDelta) {}

tAreaList::~tAreaList() { FreeAll(); }

void tAreaList::FreeItem(void* item) { delete static_cast<pAreaObject>(item); }

bool tAreaList::InsertArea(std::string_view ID, std::string_view FileName, std::string_view Descr,
                           std::int32_t AMsgCounter, std::int32_t /*AMaxPageNum*/) {
  // An empty ID is how a line such as "name =" drops an area: true, and no entry.
  if (ID.empty()) return true;
  auto* entry = new tAreaObject;
  entry->ID = Cut(Upper(ID), kAreaNameMax);
  entry->FileName = Cut(Lower(FileName), kAreaNameMax);
  entry->Descr = Cut(Descr, kAreaDescrMax);
  entry->MsgCounter = AMsgCounter;
  // The base Insert only appends and frees nothing, so a refused entry is deleted here.
  if (!Insert(entry)) {
    delete entry;
    return false;
  }
  return true;
}

// ---- The area list

void AddAreaListLine(std::string_view text) {
  std::string line(Cut(text));
  // Each cut keeps what is before its marker, so the earliest of the three markers wins: "A;B//C"
  // becomes "A;B", then "A".
  CutComment(line, "//");
  CutComment(line, "&&");
  CutComment(line, ";");
  if (line.empty()) return;
  if (!AreaColl->InsertCopy(line)) NoteFull("area list lines");
}

void ReadAreaList(std::string_view ConfName) {
  namespace fs = std::filesystem;
  const std::string name(ConfName);
  const std::string host = HostPath(name);
  std::error_code ec;
  // Filesystem errors go into ec and count as a missing file.
  if (host.empty() || !fs::exists(host, ec)) {
    WriteLn();
    WriteLn("*** File " + name + " not found!");
    Halt(1);
  }
  // A directory is reported as an open error, not opened.
  std::FILE* f = fs::is_directory(host, ec) ? nullptr : std::fopen(host.c_str(), "rb");
  if (f == nullptr) {
    WriteLn("*** Open error of \"" + name + "\"");
    Halt(1);
  }
  // Reading a second file adds its lines to the same collection.
  if (AreaColl == nullptr) AreaColl = new TStringCollection;
  // Lines end in CR LF or LF (a lone CR stays in the line); a Ctrl+Z ends
  // the text, as in the INI file (DOS editors put one there).
  const Status read =
      ReadDosTextLines(f, DosTextOptions{}, [](const std::string& line) { AddAreaListLine(line); });
  std::fclose(f);
  if (!read.ok()) {
    WriteLn("*** Open error of \"" + name + "\": " + read.message());
    Halt(1);
  }
}

bool AreaListed(std::string_view Area) {
  if (AreaColl == nullptr) return false;
  const std::string upper_area = Upper(Area);
  // A linear scan, because the lines are sorted by their whole text while the match is on the part
  // before '='.
  for (int k = 0; k < AreaColl->Count; ++k) {
    const std::string_view line = AreaColl->Line(k);
    std::string id = Cut(upper_area, kAreaNameMax);
    std::string name(line);
    const std::size_t e = line.find('=');
    if (e != std::string_view::npos) {
      // Example: line "mail = net1" with Area "Mail" gives name "MAIL" and AreaID "NET1"; the line
      // "MAIL" alone gives AreaID "MAIL".
      id = Cut(Upper(AllTrim(line.substr(e + 1))), kAreaNameMax);
      name = Upper(AllTrim(line.substr(0, e)));
    }
    if (name == upper_area) {
      AreaID = id;
      return true;
    }
  }
  return false;
}

void GetAreaCollection() {
  DisposeAreaArray();
  AreaArray = new tAreaList;
  GoTop();
  while (!dEOF()) {
    // The record number is kept so that a Skip that does not move on ends the loop.
    const std::uint32_t rec = RecNo();
    GetAreaParameters();
    AreaListed(RealAreaName);
    if (!AreaArray->InsertArea(AreaID, RealAreaName, AreaDescr, MsgCounter, MaxPageNum)) {
      NoteFull("areas");
      break;
    }
    Skip(1);
    if (!dEOF() && RecNo() == rec) break;  // a table that does not move on
  }
}

std::int32_t PerPage() { return SnipetsPerPage > 0 ? SnipetsPerPage : kDefaultPerPage; }

void ExtractAreaParameters(int i) {
  const pAreaObject e = AreaArray->Area(i);
  AreaID = e->ID;
  AreaDescr = e->Descr;
  RealAreaName = e->FileName;
  MsgCounter = e->MsgCounter;
  AreaMsgCounter = std::to_string(MsgCounter);
  // Computed in 64 bits. Example: 25 messages at 10 per page give 24/10+1 = 3; 0 messages give
  // -1/10+1 = 1, since the division truncates toward zero.
  MaxPageNum =
      static_cast<std::int32_t>((static_cast<std::int64_t>(MsgCounter) - 1) / PerPage() + 1);
  PageNum = 1;
}

void DisposeAreaColl() {
  delete AreaColl;
  AreaColl = nullptr;
}

void DisposeAreaArray() {
  delete AreaArray;
  AreaArray = nullptr;
}

}  // namespace tov
