#include "lister/pages.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "base/fields.h"
#include "base/schema.h"
#include "config/lister_entry.h"
#include "config/settings.h"
#include "console/console.h"
#include "fs/hostpath.h"
#include "lister/arealist.h"
#include "lister/feed.h"
#include "lister/progress.h"
#include "lister/site.h"
#include "lister/snippet.h"
#include "lister/templates.h"
#include "memo/memo.h"
#include "util/filename.h"
#include "workarea/dbapi.h"

namespace tov {

std::string cFileName;
std::int32_t MsgNumber = 0;

namespace {

constexpr std::size_t kOutputBuffer = 1 << 16;

// One output file with a buffer of its own, allocated once for the run.
class PageFile {
 public:
  ~PageFile() { Close(); }
  bool Create(const std::string& host_path) {
    Close();
    file_ = std::fopen(host_path.c_str(), "wb");
    if (file_ == nullptr) return false;
    if (!buffer_) buffer_ = std::make_unique<char[]>(kOutputBuffer);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kOutputBuffer);
    return true;
  }
  void Write(const std::uint8_t* bytes, std::size_t n) {
    if (file_ != nullptr && n > 0) std::fwrite(bytes, 1, n, file_);
  }
  bool Failed() const { return file_ == nullptr || std::ferror(file_) != 0; }
  // False when the file could not be written out completely.
  bool Close() {
    if (file_ == nullptr) return true;
    const bool ok = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
  }

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

PageFile& ListPage() {
  static PageFile page;
  return page;
}

PageFile& BodyPage() {
  static PageFile page;
  return page;
}

void WriteMemoTo(PageFile& page) { page.Write(Memo, Memo_Size); }

// Name of list page n inside the area directory.
std::string PageName(std::int32_t n) {
  return n == 1 ? std::string("index.htm") : "index" + std::to_string(n) + ".htm";
}

// Name of the current snippet's page in messages.
std::string BodyFileName() { return ListDir + "\\" + RealAreaName + "\\" + Project + ".htm"; }

// While the snippet pages are written on the writer's thread, a refused
// insertion on this one is said after the failures of the pages before it.
MemoFullHandler g_list_refusal = nullptr;
void ListRefusal() {
  ReportPageFailures();
  g_list_refusal();
}

// Ends the area's progress line, after the failures of its snippet pages.
void EndArea(std::string_view tail) {
  ReportPageFailures();
  EndProgress(tail);
}

// Lists the snippets of the current area into its pages; the work table is
// open and current. Its texts are read ahead, unpacked and prepared by the
// feed's threads (Jobs) and its snippet pages written by threads of their
// own (not with Jobs = 0) while the pages are made and the list pages
// written here, all in table order.
void ListArea() {
  SetCentury(true);
  if (!NeedSort) SetTagTo("");
  GoTop();
  MsgNumber = 1;
  PageNum = 1;
  long count = 1;
  const std::int32_t per_page = PerPage();
  PageFile& page = ListPage();
  SnippetFeed feed(Site.jobs >= 0 ? Site.jobs : DefaultJobs());
  struct RefusalScope {
    explicit RefusalScope(bool on) : on_(on) {
      if (on_) g_list_refusal = SetMemoFullHandler(ListRefusal);
    }
    ~RefusalScope() {
      if (on_) SetMemoFullHandler(g_list_refusal);
    }
    bool on_;
  } refusals(ActivePageWriter() != nullptr);
  while (!feed.AtEnd()) {
    if (MsgNumber == 1) {
      cFileName = FormFileName(PageNum);
      if (!page.Create(AreaFileHostPath(PageName(PageNum)))) {
        EndArea("Error. Cannot create " + cFileName);
        ++ListErrors;
        return;
      }
      WriteAreaHeader();
    }
    if (page.Failed()) {
      page.Close();
      EndArea("Error. Cannot write " + cFileName);
      ++ListErrors;
      return;
    }
    const std::uint32_t rec = feed.RecNo();
    std::string added = feed.Take();
    WriteMsgRecord();
    ShowProgressCount(count);
    ++count;
    if (NeedBody) WriteMsgBody();
    NoteSnippet(rec, std::move(added));
    ++MsgNumber;
    feed.Skip();
    const bool stuck = feed.Stuck();
    if (feed.AtEnd() || MsgNumber > per_page || stuck) {
      WriteAreaFooter();
      const bool written = page.Close();
      MsgNumber = 1;
      ++PageNum;
      if (!written) {
        EndArea("Error. Cannot write " + cFileName);
        ++ListErrors;
        return;
      }
    }
    if (stuck) {
      EndArea("Error. The table does not move past record " + std::to_string(rec));
      ++ListErrors;
      return;
    }
  }
  EndArea(" ok.");
}

}  // namespace

std::int32_t ListErrors = 0;

std::string FormFileName(std::int32_t n) {
  return ListDir + "\\" + RealAreaName + "\\" + PageName(n);
}

void MakeAreaList() {
  if (SiteIncremental()) {
    MakeAreaListIncremental();
    return;
  }
  cFileName = ListDir + "\\sources.htm";
  Write("Making Area List ...");
  PageFile& page = ListPage();
  if (!page.Create(HostPath(cFileName))) {
    WriteLn("Error.");
    ++ListErrors;
    return;
  }
  page.Write(IndexHeaderBuffer, IndexHeaderSize);
  for (int i = 0; i < AreaArray->Count; ++i) {
    ExtractAreaParameters(i);
    if (AreaListed(RealAreaName)) {
      LoadTemplate(IndexRecordBuffer, IndexRecordSize);
      PrepareAreaBuffer();
      WriteMemoTo(page);
    }
  }
  page.Write(IndexFooterBuffer, IndexFooterSize);
  page.Close();
  WriteLn("ok.");
}

void WriteAreaHeader() {
  LoadTemplate(AreaHeaderBuffer, AreaHeaderSize);
  PrepareAreaBuffer();
  WriteMemoTo(ListPage());
}

void WriteAreaFooter() {
  LoadTemplate(AreaFooterBuffer, AreaFooterSize);
  PrepareAreaBuffer();
  WriteMemoTo(ListPage());
}

void WriteMsgRecord() {
  LoadTemplate(AreaRecordBuffer, AreaRecordSize);
  PrepareMsgBuffer();
  WriteMemoTo(ListPage());
}

void WriteMsgBody() {
  if (DescrSize == 0) return;
  if (!Project.empty() && !IsPlainFileName(Project)) {
    ReportPageFailures();
    Notice("Snippet page \"" + Project + "\" skipped: not a plain file name.");
    return;
  }
  if (PageWriter* writer = ActivePageWriter()) {
    writer->WritePage(AreaFileHostPath(Project + ".htm"), BodyFileName(), [] {
      LoadTemplate(BodyBuffer, BodySize);
      PrepareAreaBuffer();
      PrepareMsgBuffer();
    });
    return;
  }
  PageFile& page = BodyPage();
  if (!page.Create(AreaFileHostPath(Project + ".htm"))) {
    PageFailed(BodyFileName(), false);
    return;
  }
  LoadTemplate(BodyBuffer, BodySize);
  PrepareAreaBuffer();
  PrepareMsgBuffer();
  WriteMemoTo(page);
  if (!page.Close()) PageFailed(BodyFileName(), true);
}

void MakeMsgList() {
  // The snippet pages' writer serves every area of the run; each area's
  // listing ends with its pages written.
  std::optional<ActivePageWriterScope> writer;
  if (Site.jobs != 0 && !SiteIncremental()) writer.emplace();
  for (int i = 0; i < AreaArray->Count; ++i) {
    ExtractAreaParameters(i);
    if (ListOnly != "*" && ListOnly != RealAreaName) continue;
    if (!IsPlainFileName(RealAreaName)) {
      Notice("Area \"" + RealAreaName + "\" skipped: not a plain file name.");
      continue;
    }
    if (!DirExists(ListDir + "\\" + RealAreaName)) continue;
    LoadAreaFiles();
    BeginProgress("Listing of " + AreaID + ": ");
    ClearEngineError();
    if (!OpenWorkBase(RealAreaName, "WORK")) {
      EndProgress("Error. Cannot open " + BaseDir + "\\" + RealAreaName + ".dbf");
      ++ListErrors;
      continue;
    }
    if (NeedSort && MsgOrder >= 1 && MsgOrder <= 2 && IndexCurrentOrder() != MsgOrder) {
      Notice("MsgOrder = " + std::to_string(MsgOrder) + " cannot be used for " + BaseDir + "\\" +
             RealAreaName + ".dbf (" +
             (EngineError().empty() ? std::string("its index has no such tag") : EngineError()) +
             "); listed in record order.");
    }
    SiteAreaBegins();
    if (SiteIncremental()) {
      ListAreaIncremental();
    } else {
      ListArea();
    }
    Use("", "", false);
    Select("AREAS");
  }
}

}  // namespace tov
