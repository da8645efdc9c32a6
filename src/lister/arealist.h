// The list of areas: the area list file's lines in a sorted string
// collection (AreaColl), every area of the main table in a tAreaList
// (AreaArray), and the loading of one area into the current-area values.
//
// Area list file: lines of at most 255 characters; everything from the
// first "//", "&&" or ";" on is a comment (removed with the blanks before
// it); empty lines are skipped. A line is either NAME (matches the area
// whose upper-case file name equals it exactly) or name = ID (name trimmed
// and upper-cased; ID trimmed, upper-cased, cut to 12, the identifier shown
// for the area; an empty ID removes the area from the run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tov {

inline constexpr int MaxCollectionSize = 16380;

// An ordered array of references that grows by Delta up to
// MaxCollectionSize. FreeItem releases one item (nothing by default).
class TCollection {
 public:
  TCollection(int ALimit, int ADelta);
  virtual ~TCollection();  // FreeAll, then SetLimit(0)
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  void* At(int i) const;             // i in 0..Count-1
  bool AtInsert(int i, void* item);  // i in 0..Count; false when full
  virtual bool Insert(void* item);   // at the end; false when full
  virtual void SetLimit(int n);
  virtual int IndexOf(void* item) const;  // same reference, or -1
  void FreeAll();
  virtual void FreeItem(void* item);

  int Count = 0;
  int Limit = 0;
  int Delta = 0;

 protected:
  std::unique_ptr<void*[]> Items;
};

// Zero-terminated strings owned by the collection, ascending by unsigned
// bytes, without duplicates.
class TStringCollection : public TCollection {
 public:
  static constexpr int kLimit = 32, kDelta = 16;
  TStringCollection();
  ~TStringCollection() override;
  bool Insert(void* item) override;  // takes ownership; a repeat is released
  bool InsertCopy(std::string_view line);
  int IndexOf(void* item) const override;
  void FreeItem(void* item) override;
  virtual int Compare(const void* a, const void* b) const;
  virtual const void* KeyOf(const void* item) const { return item; }
  virtual bool Search(const void* key, int& index) const;
  const char* Line(int i) const { return static_cast<const char*>(At(i)); }
  bool Duplicates = false;
};

struct tAreaObject {
  std::string ID;        // upper case, at most 12
  std::string Descr;     // at most 80
  std::string FileName;  // lower case, at most 12
  std::int32_t MsgCounter = 0;
  std::int32_t MaxPageNum = 0;  // not used
};
using pAreaObject = tAreaObject*;

class tAreaList : public TCollection {
 public:
  static constexpr int kLimit = 64, kDelta = 16;
  tAreaList();
  ~tAreaList() override;
  void FreeItem(void* item) override;
  // Appends an entry; nothing when ID is empty. False when the list is full.
  virtual bool InsertArea(std::string_view ID, std::string_view FileName, std::string_view Descr,
                          std::int32_t AMsgCounter, std::int32_t AMaxPageNum);
  pAreaObject Area(int i) const { return static_cast<pAreaObject>(At(i)); }
};
using pAreaList = tAreaList*;

extern TStringCollection* AreaColl;
extern pAreaList AreaArray;

// Reads the area list file into AreaColl. A missing file stops the program
// with "*** File <name> not found!", an unopenable one with
// "*** Open error of "<name>"" (status 1).
void ReadAreaList(std::string_view ConfName);
// Adds one line of the area list file (comments cut) to AreaColl.
void AddAreaListLine(std::string_view line);
// Builds AreaArray from the main table, current and open.
void GetAreaCollection();
// True when the area with file name Area is named in AreaColl; then AreaID
// is the identifier that line gives it.
bool AreaListed(std::string_view Area);
// Loads entry i of AreaArray into the current-area values; PageNum = 1.
void ExtractAreaParameters(int i);
// Snippets per list page: SnipetsPerPage, or 10 when that is below 1.
std::int32_t PerPage();

void DisposeAreaColl();
void DisposeAreaArray();

}  // namespace tov
