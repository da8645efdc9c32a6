#include "base/fields.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include "config/settings.h"
#include "engine/dbapi.h"
#include "util/str.h"

namespace tov {

std::string RealAreaName, AreaID, AreaDescr, AreaMsgCounter;
std::int32_t MsgCounter = 0;
std::int32_t MaxPageNum = 0;
std::int32_t PageNum = 0;
std::string From, Addr, Subj, Date, Project, Size;

namespace {

constexpr std::int64_t kBytesPerK = 1024;

// Assigns AllTrim(text) cut to max into out, reusing out's storage.
void AssignTrimmed(std::string& out, std::string_view text, std::size_t max) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::size_t n = e - b;
  if (n > max) n = max;
  out.assign(text.data() + b, n);
}

}  // namespace

std::int32_t CounterValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size()) return 0;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

void GetAreaParameters() {
  RealAreaName = Cut(Lower(AllTrim(FieldGet("FILENAME"))), kAreaNameMax);
  AreaID = Cut(Upper(RealAreaName), kAreaNameMax);
  AssignTrimmed(AreaDescr, FieldGet("AREA"), kAreaDescrMax);
  AssignTrimmed(AreaMsgCounter, FieldGet("MSGCOUNT"), kAreaNameMax);
  MsgCounter = CounterValue(AreaMsgCounter);
}

std::string GetProject() {
  if (!FieldExists("PROJECT")) return std::string();
  std::string name = Lower(AllTrim(FieldGet("PROJECT")));
  std::size_t point = name.find('.');
  if (point != std::string::npos) name.resize(point);
  return Cut(name, kShortValueMax);
}

void GetMsgParameters() {
  AssignTrimmed(From, FieldGet("FROM"), kMsgFieldMax);
  AssignTrimmed(Addr, FieldGet("ADDR"), kMsgFieldMax);
  AssignTrimmed(Subj, FieldGet("SUBJ"), kMsgFieldMax);
  Date = Cut(DateGet("DATE"), kShortValueMax);
  Project = GetProject();
  Size.clear();
  std::string zip = ListDir;
  zip += '\\';
  zip += RealAreaName;
  zip += '\\';
  zip += Project;
  zip += ".zip";
  const std::int64_t bytes = GsFileSize(zip);
  if (bytes > 0) {
    std::int64_t k = bytes / kBytesPerK;
    if (k == 0) k = 1;
    Size = std::to_string(k);
    Size += 'k';
  }
}

}  // namespace tov
