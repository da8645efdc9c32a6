// Settings, the INI reader, module start-up and the exit hook.
#include "config/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "console/console.h"
#include "console/io.h"
#include "fs/hostpath.h"
#include "util/str.h"
#include "util/textlines.h"
#include "workarea/dbapi.h"

namespace tov {

std::string ConfigFile;
std::string BaseDir;
std::string ListDir;
std::string ExtractDir;
std::string ImportDir;
std::string MirtuDir;
std::int16_t AreaOrder = 0;
std::int16_t MsgOrder = 0;
std::int16_t SnipetsPerPage = 10;
std::string Lastupdate;
std::string IndexHeader;
std::string IndexFooter;
std::string IndexRecord;
std::string AreaHeader;
std::string AreaFooter;
std::string AreaRecord;
std::string MsgHeader;
std::string AreaList;
std::string AreaBase;

namespace {

constexpr std::size_t kLastupdateMax = 12;
constexpr std::int16_t kDefaultSnipetsPerPage = 10;
constexpr char kDosSeparator = '\\';
constexpr std::string_view kCommentMarkers[] = {"//", "&&", ";"};
constexpr std::string_view kConfigExt = "INI";
constexpr int kDateStyleDotted = 4;
constexpr int kCenturyWrapYear = 50;

// Ties an upper-case INI key to the string it fills and the length its value is cut to.
struct StringKey {
  std::string_view key;
  std::string* value;
  std::size_t max;
};
const StringKey kStringKeys[] = {
    {"BASEDIR", &BaseDir, kMaxStr},         {"LISTDIR", &ListDir, kMaxStr},
    {"EXTRACTDIR", &ExtractDir, kMaxStr},   {"IMPORTDIR", &ImportDir, kMaxStr},
    {"MIRTUDIR", &MirtuDir, kMaxStr},       {"LASTUPDATE", &Lastupdate, kLastupdateMax},
    {"INDEXHEADER", &IndexHeader, kMaxStr}, {"INDEXFOOTER", &IndexFooter, kMaxStr},
    {"INDEXRECORD", &IndexRecord, kMaxStr}, {"AREAHEADER", &AreaHeader, kMaxStr},
    {"AREAFOOTER", &AreaFooter, kMaxStr},   {"AREARECORD", &AreaRecord, kMaxStr},
    {"MSGHEADER", &MsgHeader, kMaxStr},     {"AREALIST", &AreaList, kMaxStr},
};

struct NumberKey {
  std::string_view key;
  std::int16_t* value;
};
const NumberKey kNumberKeys[] = {
    {"AREAORDER", &AreaOrder},
    {"MSGORDER", &MsgOrder},
    // Taken as it comes, 0 and negative values included: the lister, which
    // divides by it, replaces a page size below 1 with its default and says so.
    {"SNIPETS", &SnipetsPerPage},
};

// Set by SetExtraSettingHandler; while null, keys that no table knows are dropped.
ExtraSettingHandler g_extra_settings = nullptr;

// The key is compared exactly, first with the string keys, then with the number keys; the first
// match wins, and only a key in neither table reaches the extra handler.
void ApplySetting(const std::string& key, const std::string& value, const std::string& line) {
  for (const StringKey& k : kStringKeys) {
    if (k.key == key) {
      *k.value = Cut(value, k.max);
      return;
    }
  }
  for (const NumberKey& k : kNumberKeys) {
    if (k.key == key) {
      // Values beyond 16 bits are held to the nearest 16-bit value.
      const std::int32_t n =
          std::clamp<std::int32_t>(StrToInt(value), std::numeric_limits<std::int16_t>::min(),
                                   std::numeric_limits<std::int16_t>::max());
      *k.value = static_cast<std::int16_t>(n);
      return;
    }
  }
  if (g_extra_settings != nullptr) g_extra_settings(key, value, line);
}

// One line of the file (at most 255 characters) into the settings.
void ParseLine(std::string line) {
  // The line as read, comment included, is kept for the extra handler.
  const std::string raw = line;
  // Each marker cuts in turn, so the earliest one wins. "BaseDir = C:\DB ; x // y" is cut at "//"
  // and then at ";", which leaves "BaseDir = C:\DB". A value that itself holds "//" or ";" is cut
  // as well.
  for (std::string_view marker : kCommentMarkers) {
    const std::size_t p = line.find(marker);
    if (p != std::string::npos) line = RTrim(line.substr(0, p));
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string key = AllTrim(Upper(line.substr(0, eq)));
  const std::string value = AllTrim(line.substr(eq + 1));
  // An empty value leaves the setting as it was, so "ListDir =" does not clear it.
  if (value.empty()) return;
  ApplySetting(key, value, raw);
}

[[noreturn]] void OpenError(std::string_view name) {
  WriteLn("*** Open error of \"" + std::string(name) + "\"");
  Halt(1);
}

// The INI file beside the running program: its path with the extension
// replaced by "INI", or "INI" appended after a '.' when it has none.
std::string DefaultConfigName() {
  char buf[4096];
  // readlink writes no terminating zero, so the length n bounds the copy. When n is not above 0
  // the path is empty, and the result is ".INI".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  const std::size_t name_start = path.find_last_of("/\\") + 1;  // npos + 1 == 0
  const std::size_t dot = path.rfind('.');
  // "/opt/a.b/tov" has a dot only in a directory name, so it gives "/opt/a.b/tov.INI".
  // "/bin/tov.x.y" is cut after its last dot and gives "/bin/tov.x.INI".
  if (dot == std::string::npos || dot < name_start) {
    path += '.';
  } else {
    path.erase(dot + 1);
  }
  return Cut(path + std::string(kConfigExt));
}

void DropTrailingBackslash(std::string& dir) {
  dir = AllTrim(dir);
  // Only one trailing backslash is dropped: "C:\DATA\" becomes "C:\DATA".
  if (!dir.empty() && dir.back() == kDosSeparator) dir.pop_back();
}

// Has C linkage so that std::atexit can take it.
extern "C" void ExitHook() { ExitReader(); }

}  // namespace

void SetExtraSettingHandler(ExtraSettingHandler handler) { g_extra_settings = handler; }

void ConfigStartup() {
  static bool started = false;
  // A second call neither registers the hook again nor resets values that were read since.
  if (started) return;
  started = true;
  std::atexit(ExitHook);
  AreaOrder = 0;
  MsgOrder = 0;
  SnipetsPerPage = kDefaultSnipetsPerPage;
  for (std::string* s : {&ConfigFile, &BaseDir, &ListDir, &ExtractDir, &ImportDir, &MirtuDir,
                         &Lastupdate, &IndexHeader, &IndexFooter, &IndexRecord, &AreaHeader,
                         &AreaFooter, &AreaRecord, &MsgHeader, &AreaList, &AreaBase}) {
    s->clear();
  }
}

void CONFIG(std::string_view ConfName) {
  const std::string name = Cut(ConfName);
  const std::string host = HostPath(name);
  struct stat st {};
  // An empty host path counts as a missing file.
  if (host.empty() || ::stat(host.c_str(), &st) != 0) {
    WriteLn();
    WriteLn("*** File " + name + " not found!");
    Halt(1);
  }
  // A directory exists but is not opened, so it gives the open error rather than "not found".
  std::FILE* f = S_ISDIR(st.st_mode) ? nullptr : std::fopen(host.c_str(), "rb");
  if (f == nullptr) OpenError(name);

  // Lines end in CR LF, LF or CR; a Ctrl+Z ends the text, as DOS editors
  // leave one at the end of a file. Only the first 255 characters of a
  // line count.
  DosTextOptions options;
  options.lone_cr_ends_line = true;
  // ParseLine is called once for each line, in file order, so a key that appears twice keeps its
  // later value.
  const Status read = ReadDosTextLines(f, options, ParseLine);
  std::fclose(f);
  if (!read.ok()) OpenError(name);
}

void SetPublicVar(std::string_view IniFile) {
  // No key of the reader sets AreaBase, so it keeps "TOVEK". BaseDir is cleared before the read.
  BaseDir.clear();
  AreaBase = "TOVEK";
  SetCursorOff();
  SetColor("BG/B");
  ConfigFile = IniFile.empty() ? DefaultConfigName() : Cut(IniFile);
  CONFIG(ConfigFile);

  DropTrailingBackslash(BaseDir);
  MirtuDir = AllTrim(MirtuDir);
  // MirtuDir gains a trailing backslash while the other directories lose theirs: "C:\MIR" becomes
  // "C:\MIR\".
  if (!MirtuDir.empty() && MirtuDir.back() != kDosSeparator)
    MirtuDir = Cut(MirtuDir + kDosSeparator);
  DropTrailingBackslash(ListDir);
  DropTrailingBackslash(ExtractDir);
  DropTrailingBackslash(ImportDir);

  SetDateStyle(kDateStyleDotted);
  SetCenturyWrap(kCenturyWrapYear);
  SetCentury(false);
}

void ExitReader() {
  static bool done = false;
  // Halt calls this and then std::exit runs it again from the atexit hook; the flag makes that
  // second call return at once.
  if (done) return;
  done = true;
  // The cursor is read before RestoreConsole, and a blank in colour 7 is then written at that
  // position.
  const int x = WhereX();
  const int y = WhereY();
  RestoreConsole();
  SetTextAttr(0x07);
  Say_Char(x, y, ' ');
  SetCursorOn();
  std::fflush(stdout);
}

void Halt(int status) {
  ExitReader();
  std::exit(status);
}

}  // namespace tov
