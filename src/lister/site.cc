/*
 * Turns the lister's areas into site pages and, when asked, a search index and what's new page and
 * feed. OnSetting fills the global Site options. PrepareSiteTemplates expands the $SEARCH$ and
 * $WHATSNEW$ macros in the loaded templates and loads the frame. BeginSite then resets the one
 * shared RunState and takes a global fingerprint, which includes the frame, so it must run after
 * PrepareSiteTemplates. Per area, SiteAreaBegins records the area. NoteSnippet or
 * ListAreaIncremental then gather snippets, and ListAreaIncremental writes pages through the
 * SiteWriter only when their fingerprint changed. FinishSite writes search and what's new, handles
 * gone files and saves the writer's list.
 */
#include "lister/site.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "base/fields.h"
#include "base/schema.h"
#include "config/lister_entry.h"
#include "config/settings.h"
#include "console/console.h"
#include "fs/hostpath.h"
#include "lister/arealist.h"
#include "lister/feed.h"
#include "lister/pages.h"
#include "lister/progress.h"
#include "lister/run.h"
#include "lister/search.h"
#include "lister/sitecache.h"
#include "lister/sitetext.h"
#include "lister/snippet.h"
#include "lister/templates.h"
#include "lister/textbuf.h"
#include "lister/whatsnew.h"
#include "memo/memo.h"
#include "util/filename.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {

// The run's options: filled by OnSetting and reset to defaults by ResetSiteOptions.
SiteOptions Site;

namespace {

constexpr std::string_view kSearchMacro = "$SEARCH$";
constexpr std::string_view kWhatsNewMacro = "$WHATSNEW$";
constexpr std::string_view kTitleMacro = "$TITLE$";
constexpr std::string_view kContentMacro = "$CONTENT$";
constexpr std::size_t kAboutKept = 1024;  // of the about text, for the feed

// The frame of the search and what's new pages when SiteFrame names none.
constexpr std::string_view kBuiltInFrame =
    "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"windows-1251\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
    "<title>$TITLE$</title>\r\n"
    "<style>body{font-family:sans-serif;max-width:60rem;margin:1rem auto;padding:0 1rem}"
    ".tov-meta{color:#666;margin-left:.5em}.tov-results li,.tov-new-list li{margin:.3em 0}"
    "</style>\r\n</head>\r\n<body>\r\n<p><a href=\"sources.htm\">All areas</a></p>\r\n"
    "$CONTENT$</body>\r\n</html>\r\n";

// The comparison is case-insensitive through Upper; any other value, empty included, counts as no.
bool YesValue(const std::string& value) {
  const std::string v = Upper(value);
  return v == "YES" || v == "Y" || v == "ON" || v == "TRUE" || v == "1";
}

// The value of a key taken from the whole line: "//" right after a scheme's
// colon belongs to an address; any other "//", "&&" or ";" starts a comment.
std::string AddressValue(const std::string& line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return {};
  std::string v = line.substr(eq + 1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool slashes = v.compare(i, 2, "//") == 0 && !(i > 0 && v[i - 1] == ':');
    if (slashes || v.compare(i, 2, "&&") == 0 || v[i] == ';') {
      v.resize(i);
      break;
    }
  }
  return AllTrim(v);
}

// Keys not listed here are ignored. SITEURL is read from the whole line so that the "//" of an
// address survives.
void OnSetting(const std::string& key, const std::string& value, const std::string& line) {
  if (key == "SEARCH") {
    Site.search = YesValue(value);
  } else if (key == "WHATSNEW") {
    Site.whats_new = YesValue(value);
  } else if (key == "WHATSNEWCOUNT") {
    // Out of range counts fall back, so "0" or "20000" both give kDefaultWhatsNew.
    const std::int32_t n = StrToInt(value);
    Site.whats_new_count = n >= 1 && n <= 10000 ? n : kDefaultWhatsNew;
  } else if (key == "SITEURL") {
    Site.site_url = AddressValue(line);
  } else if (key == "CHANGEDONLY") {
    Site.changed_only = YesValue(value);
  } else if (key == "DELETEGONE") {
    Site.delete_gone = YesValue(value);
  } else if (key == "SITEFRAME") {
    Site.frame = Cut(value);
  } else if (key == "JOBS") {
    // Anything but a count from 0 to kMaxJobs leaves the choice to the machine.
    const std::string n = AllTrim(value);
    // At most two digits, so std::stoi cannot overflow. "4" gives 4 when kMaxJobs allows it, while
    // "100", "-1" or "x" give -1.
    const bool count =
        !n.empty() && n.size() <= 2 && n.find_first_not_of("0123456789") == std::string::npos;
    Site.jobs = count && std::stoi(n) <= kMaxJobs ? std::stoi(n) : -1;
  }
}

// Everything a site run gathers between BeginSite and CloseSite: the areas and snippets for search
// and what's new, the word table of the index, and the writer that decides which files change.
struct RunState {
  SiteWriter writer;
  std::vector<SiteArea> areas;
  std::vector<SiteDoc> docs;
  // Word ids by word: open addressing over `words`, slot = id + 1 (0 free).
  std::vector<std::uint32_t> word_slots;
  std::vector<std::string> words;
  // Holds index + 1 of the last snippet that took the word, so that 0 never matches a snippet.
  // TakeText uses it to drop repeats without searching the snippet's list.
  std::vector<std::uint32_t> last_doc;  // per word: 1 + the last snippet that had it
  std::set<std::string> listed;         // directories of the areas listed in this run
  bool collect = false;                 // snippets are kept for search or what's new
  // Fingerprint of the lister version, templates, frame and paging. It is folded into every area
  // and index fingerprint, so any change to them marks all pages as changed.
  std::uint64_t global_fp = 0;
  std::string frame;  // frame template, macros for ListDir expanded
};

// One function-local instance, made on first use and shared by every function here. CloseSite
// empties it but does not destroy it.
RunState& State() {
  static RunState state;
  return state;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // scanned again.
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// An empty buffer never holds anything, even when the pointer is null.
bool Holds(const std::uint8_t* buffer, std::uint16_t size, std::string_view what) {
  return size > 0 && std::string_view(reinterpret_cast<const char*>(buffer), size).find(what) !=
                         std::string_view::npos;
}

// The place just after the first <body ...> tag (any case), or 0.
std::size_t AfterBody(const std::string& text) {
  // The tag name must be followed by '>' or white space, so "<bodyx" is skipped. Example:
  // "<html><BODY class=a>x" matches at 6, its '>' is at 19, and 20 is returned. An unclosed tag
  // gives the text's end, and no tag gives 0, so injected text then goes first.
  for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
    if (text[i] != '<') continue;
    const std::string tag = Upper(text.substr(i + 1, 4));
    if (tag != "BODY") continue;
    // A "<body" that ends the text is taken as closed.
    const char next = i + 5 < text.size() ? text[i + 5] : '>';
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n') continue;
    const std::size_t close = text.find('>', i);
    return close == std::string::npos ? text.size() : close + 1;
  }
  return 0;
}

// With an option off, its macro becomes empty, so templates that carry it show nothing.
std::string Macros(std::string text, std::string_view prefix) {
  ReplaceAll(text, kSearchMacro, Site.search ? SearchBox(prefix) : std::string());
  ReplaceAll(text, kWhatsNewMacro, Site.whats_new ? WhatsNewLink(prefix) : std::string());
  return text;
}

// Expands the site macros in one loaded template and puts `inject` after
// its <body> tag. A template that would grow past the template limit keeps
// its text, with a notice.
void PrepareTemplate(const std::string& name, std::uint8_t*& buffer, std::uint16_t& size,
                     std::string_view prefix, const std::string& inject) {
  const std::string old(reinterpret_cast<const char*>(buffer), size);
  std::string text = Macros(old, prefix);
  if (!inject.empty()) text.insert(AfterBody(text), inject);
  // Nothing expanded or injected: the buffer is left untouched.
  if (text == old) return;
  // The check comes before the size is narrowed to 16 bits, so an oversized result never wraps.
  if (text.size() > kTemplateMax) {
    WriteLn("Template " + name + " would pass " + std::to_string(kTemplateMax) +
            " bytes with the search box and links; left as it is.");
    return;
  }
  // The template buffer is owned here: the old array is freed and a new one allocated, and an
  // empty result leaves it null with size 0.
  delete[] buffer;
  buffer = nullptr;
  size = static_cast<std::uint16_t>(text.size());
  if (size > 0) {
    buffer = new std::uint8_t[size];
    std::memcpy(buffer, text.data(), size);
  }
}

// Converted through Dos2Win, since the frame pages and index are written as Windows-1251.
std::string ConvertedOf(const std::string& s) { return ConvertStr(s, &Dos2Win); }

// Page 1 is index.htm, and page 2 is index2.htm.
std::string PageName(std::int32_t n) {
  return n == 1 ? std::string("index.htm") : "index" + std::to_string(n) + ".htm";
}

std::string MemoText() { return std::string(reinterpret_cast<const char*>(Memo), Memo_Size); }

// The about text kept for the feed: at most kAboutKept bytes, not ending in
// a cut tag or entity.
std::string KeptAbout() {
  // Texts up to the limit are returned as they are, with no "...".
  std::string about(reinterpret_cast<const char*>(AboutBuffer), AboutSize);
  if (about.size() <= kAboutKept) return about;
  about.resize(kAboutKept);
  // Example: if the cut text ends in "<b cla", the last '<' comes after the last '>', so the text
  // is cut back to before "<b". Likewise "&am" is cut at its '&'.
  const std::size_t lt = about.rfind('<'), gt = about.rfind('>');
  if (lt != std::string::npos && (gt == std::string::npos || gt < lt)) about.resize(lt);
  const std::size_t amp = about.rfind('&'), semi = about.rfind(';');
  if (amp != std::string::npos && (semi == std::string::npos || semi < amp)) about.resize(amp);
  return about + "...";
}

// Adds the current snippet (fields just read) to the run's snippets.
// The snippet's APDATE as AddDoc keeps it; read from the current record.
std::string AddedOf() { return AllTrim(FieldGet("APDATE")); }

// The snippet goes to the last area SiteAreaBegins pushed, so an area must have begun. The
// returned reference lives only until the next snippet is added, since docs may reallocate.
// Project is kept unconverted; TakeText converts it for its words.
SiteDoc& AddDoc(std::uint32_t rec, std::string added) {
  RunState& st = State();
  SiteDoc& d = st.docs.emplace_back();
  d.area = static_cast<std::uint32_t>(st.areas.size() - 1);
  d.recno = rec;
  d.subj = ConvertedOf(Subj);
  d.from = ConvertedOf(From);
  d.date = Date;
  d.added = std::move(added);
  d.project = Project;
  d.list_page = PageNum;
  return d;
}

// FNV-1a over the bytes with a final xor-shift, which mixes high bits into the low bits that
// WordId's mask keeps.
std::uint64_t WordHash(std::string_view w) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : w) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ULL;
  return h ^ (h >> 29);
}

// The id of a word, a new one for a word not met before.
std::uint32_t WordId(RunState& st, std::string_view w) {
  // The table stays at most half full. Its size starts at 1024 and doubles, so it is a power of
  // two and `& mask` is a modulo. Growing re-inserts every word by id.
  if (st.words.size() * 2 >= st.word_slots.size()) {
    std::vector<std::uint32_t> slots(st.word_slots.empty() ? 1024 : st.word_slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < st.words.size(); ++id) {
      std::size_t at = WordHash(st.words[id]) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = id + 1;
    }
    st.word_slots.swap(slots);
  }
  const std::size_t mask = st.word_slots.size() - 1;
  std::size_t at = WordHash(w) & mask;
  // Linear probing; it ends because at least half the slots are free.
  while (st.word_slots[at] != 0) {
    const std::uint32_t id = st.word_slots[at] - 1;
    if (st.words[id] == w) return id;
    at = (at + 1) & mask;
  }
  // Ids are dense in order of first sight, and last_doc grows in step with words.
  const auto id = static_cast<std::uint32_t>(st.words.size());
  st.word_slots[at] = id + 1;
  st.words.emplace_back(w);
  st.last_doc.push_back(0);
  return id;
}

// Takes the words and the about text of a snippet whose text parts are in
// AboutBuffer and DescrBuffer.
void TakeText(SiteDoc& d) {
  RunState& st = State();
  d.made = true;
  // The about text is kept for what's new even when search is off.
  if (Site.whats_new) d.about = KeptAbout();
  if (!Site.search) return;
  d.words.clear();
  // The snippet's position + 1, the same form last_doc stores.
  const std::uint32_t me = static_cast<std::uint32_t>(&d - st.docs.data()) + 1;
  const auto take = [&](std::string_view w) {
    const std::uint32_t id = WordId(st, w);
    std::uint32_t& last = st.last_doc[id];
    // A word met again in the same snippet, in any field, is taken only once.
    if (last == me) return;
    last = me;
    d.words.push_back(id);
  };
  ForEachWord(d.subj, take);
  ForEachWord(d.from, take);
  ForEachWord(d.date, take);
  ForEachWord(st.areas[d.area].id, take);
  ForEachWord(ConvertedOf(d.project), take);
  ForEachWord(std::string_view(reinterpret_cast<const char*>(AboutBuffer), AboutSize), take);
  ForEachWord(std::string_view(reinterpret_cast<const char*>(DescrBuffer), DescrSize), take);
  // Ids arrive in text order; sorting leaves each snippet's list ascending.
  std::sort(d.words.begin(), d.words.end());
  d.words.shrink_to_fit();
}

// Fingerprint of the current snippet's inputs: its fields, the size of its
// archive and its stored (packed) text.
std::uint64_t SnippetFingerprint() {
  Fingerprint f;
  f.Add(From).Add(Addr).Add(Subj).Add(Date).Add(Project).Add(Size);
  // The size is reset to kMaxMemoSize before each load, and only a positive size after it adds the
  // packed text.
  Memo_PackSize = kMaxMemoSize;
  MemoLoad("TEXT", Memo_Pack, Memo_PackSize);
  if (Memo_PackSize > 0) f.Add(Memo_Pack, static_cast<std::size_t>(Memo_PackSize));
  return f.Value();
}

std::uint64_t AreaFingerprint() {
  // Starts from global_fp, so a template change alters every area's list and body fingerprints
  // too. MaxPageNum is included alongside the area's fields.
  return Fingerprint()
      .Add(State().global_fp)
      .Add(AreaID)
      .Add(RealAreaName)
      .Add(AreaDescr)
      .Add(AreaMsgCounter)
      .Add(static_cast<std::uint64_t>(MaxPageNum))
      .Value();
}

void AppendMemo(std::string& out) { out.append(reinterpret_cast<const char*>(Memo), Memo_Size); }

// The page of one snippet (MsgHeader) into out; the snippet's parts are ready.
void RenderBody(std::string& out) {
  // The page is built through Memo like every template, then copied out.
  LoadTemplate(BodyBuffer, BodySize);
  PrepareAreaBuffer();
  PrepareMsgBuffer();
  out.assign(reinterpret_cast<const char*>(Memo), Memo_Size);
}

// Writes a page of the site frame with title and content.
bool PutFramePage(std::string_view name, std::string_view title, const std::string& content,
                  std::uint64_t fp) {
  // $TITLE$ is replaced everywhere, but $CONTENT$ only at its first place. A frame without it
  // gives a page with no content.
  RunState& st = State();
  std::string page = st.frame;
  // The content goes in last, so macro names inside it stay as they are.
  ReplaceAll(page, kTitleMacro, title);
  const std::size_t at = page.find(kContentMacro);
  if (at != std::string::npos) page.replace(at, kContentMacro.size(), content);
  const std::string rel(name);
  return st.writer.Put(rel, HostPath(ListDir + "\\" + rel), fp, page);
}

bool PutFile(std::string_view name, std::uint64_t fp, const std::string& bytes) {
  const std::string rel(name);
  return State().writer.Put(rel, HostPath(ListDir + "\\" + rel), fp, bytes);
}

// Reads the text parts of the given snippets from their tables.
void MakeDocs(const std::vector<std::size_t>& which) {
  RunState& st = State();
  for (std::size_t a = 0; a < st.areas.size(); ++a) {
    std::vector<std::size_t> mine;
    for (std::size_t i : which)
      if (st.docs[i].area == a && !st.docs[i].made) mine.push_back(i);
    if (mine.empty()) continue;
    if (!OpenWorkBase(st.areas[a].dir, "WORK")) continue;
    for (std::size_t i : mine) {
      Go(st.docs[i].recno);
      FillMsgBuffers();
      TakeText(st.docs[i]);
    }
    // The work base is closed and AREAS selected again, leaving the area list as current table.
    Use("", "", false);
    Select("AREAS");
  }
}

void FinishSearchAndNew() {
  RunState& st = State();
  // The index and what's new cover the whole site, so a run over some areas would drop the others'
  // snippets.
  if (ListOnly != "*") {
    WriteLn("Search and what's new are made in runs over every area (*): not written.");
    return;
  }
  Fingerprint docs_fp;
  docs_fp.Add(st.global_fp);
  for (const SiteArea& a : st.areas) docs_fp.Add(a.id).Add(a.dir).Add(a.descr);
  for (const SiteDoc& d : st.docs) {
    docs_fp.Add(d.fp).Add(std::uint64_t{d.area}).Add(std::uint64_t{d.recno});
    // Page and own-page flag share one number: list page 3 with its own page gives 7.
    docs_fp.Add(static_cast<std::uint64_t>(d.list_page) * 2 + (d.own_page ? 1 : 0));
    docs_fp.Add(d.added);
  }
  // One shared base, tagged differently, so the index and what's new change on their own.
  const std::uint64_t index_fp = Fingerprint(docs_fp).Add("search").Value();
  const std::uint64_t new_fp = Fingerprint(docs_fp)
                                   .Add("new")
                                   .Add(Site.site_url)
                                   .Add(static_cast<std::uint64_t>(Site.whats_new_count))
                                   .Value();
  const std::string index_rel(kSearchIndexName);
  const bool index_due = Site.search && !st.writer.Unchanged(index_rel, index_fp);
  std::vector<std::size_t> picked;
  if (Site.whats_new) picked = SelectWhatsNew(st.docs, st.areas.size(), Site.whats_new_count);
  // Both files are looked at, so that each one counts as made when it is.
  const bool page_same = st.writer.Unchanged(std::string(kWhatsNewPageName), new_fp);
  const bool feed_same = st.writer.Unchanged(std::string(kWhatsNewFeedName), new_fp);
  const bool new_due = Site.whats_new && !(page_same && feed_same);
  std::vector<std::size_t> need;
  // A rebuilt index needs the words of every snippet, and this also covers the picked ones.
  // Otherwise only what's new needs text, and only for its picks.
  if (index_due) {
    for (std::size_t i = 0; i < st.docs.size(); ++i) need.push_back(i);
  } else if (new_due) {
    need = picked;
  }
  MakeDocs(need);
  bool ok = true;
  // The page and script are offered every run; the writer compares their fingerprints.
  if (Site.search) {
    Write("Making search ...");
    const std::string content = SearchPageContent();
    ok = PutFramePage(kSearchPageName, "Search", content,
                      Fingerprint().Add(st.frame).Add(content).Value()) &&
         PutFile(kSearchScriptName, Fingerprint().Add(SearchScript()).Value(),
                 std::string(SearchScript()));
    if (ok && index_due)
      ok = PutFile(kSearchIndexName, index_fp, SearchIndexScript(st.areas, st.docs, st.words));
    WriteLn(ok ? " " + std::to_string(st.docs.size()) + " snippets ok." : " Error.");
    if (!ok) ++ListErrors;
  }
  if (Site.whats_new) {
    Write("Making what's new ...");
    ok = true;
    if (new_due) {
      ok = PutFramePage(kWhatsNewPageName, "What's new", WhatsNewContent(st.areas, st.docs, picked),
                        new_fp);
      // The feed is written even when the page failed, since `ok` comes after the call.
      ok = PutFile(kWhatsNewFeedName, new_fp,
                   WhatsNewFeed(st.areas, st.docs, picked, Site.site_url)) &&
           ok;
    }
    WriteLn(ok ? " " + std::to_string(picked.size()) + " snippets ok." : " Error.");
    if (!ok) ++ListErrors;
  }
}

}  // namespace

// Example: directory "a", list page 2, no own page gives "a/index2.htm"; with its own page,
// project "p" gives "a/p.htm".
std::string SiteDoc::Page(const std::vector<SiteArea>& areas) const {
  const std::string& dir = areas[area].dir;
  return dir + "/" + (own_page ? project + ".htm" : PageName(list_page));
}

void RegisterSiteSettings() {
  ResetSiteOptions();
  SetExtraSettingHandler(OnSetting);
}

void ResetSiteOptions() { Site = SiteOptions{}; }

// The search box or what's new link is injected only when no template of its group carries the
// macro. Area pages use "../" because they sit one directory below ListDir.
void PrepareSiteTemplates() {
  RunState& st = State();
  std::string index_inject, area_inject;
  if (Site.search && !Holds(IndexHeaderBuffer, IndexHeaderSize, kSearchMacro) &&
      !Holds(IndexRecordBuffer, IndexRecordSize, kSearchMacro) &&
      !Holds(IndexFooterBuffer, IndexFooterSize, kSearchMacro)) {
    index_inject += SearchBox("");
  }
  if (Site.whats_new && !Holds(IndexHeaderBuffer, IndexHeaderSize, kWhatsNewMacro) &&
      !Holds(IndexRecordBuffer, IndexRecordSize, kWhatsNewMacro) &&
      !Holds(IndexFooterBuffer, IndexFooterSize, kWhatsNewMacro)) {
    index_inject += WhatsNewLink("");
  }
  if (Site.search && !Holds(AreaHeaderBuffer, AreaHeaderSize, kSearchMacro) &&
      !Holds(AreaFooterBuffer, AreaFooterSize, kSearchMacro)) {
    area_inject += SearchBox("../");
  }
  // Nothing to inject gives an empty string, so no empty div is added.
  const auto wrap = [](const std::string& s) {
    return s.empty() ? s : "\r\n<div class=\"tov-site-tools\">" + s + "</div>\r\n";
  };
  PrepareTemplate(IndexHeader, IndexHeaderBuffer, IndexHeaderSize, "", wrap(index_inject));
  PrepareTemplate(IndexRecord, IndexRecordBuffer, IndexRecordSize, "", "");
  PrepareTemplate(IndexFooter, IndexFooterBuffer, IndexFooterSize, "", "");
  PrepareTemplate(AreaHeader, AreaHeaderBuffer, AreaHeaderSize, "../", wrap(area_inject));
  PrepareTemplate(AreaRecord, AreaRecordBuffer, AreaRecordSize, "../", "");
  PrepareTemplate(AreaFooter, AreaFooterBuffer, AreaFooterSize, "../", "");
  PrepareTemplate(MsgHeader, BodyBuffer, BodySize, "../", "");

  // The built-in frame is used unless search or what's new is on and SiteFrame names a file. A
  // failed read goes to TemplateLoadFailed.
  st.frame = std::string(kBuiltInFrame);
  if ((Site.search || Site.whats_new) && !Site.frame.empty()) {
    std::uint8_t* buffer = nullptr;
    std::uint16_t size = 0;
    const Status got = ReadBuffer(Site.frame, buffer, size);
    if (!got.ok()) TemplateLoadFailed(Site.frame, got, TemplateUse::kFrame);
    st.frame.assign(reinterpret_cast<const char*>(buffer), size);
    delete[] buffer;
  }
  // Frame pages live in ListDir itself, hence the empty prefix.
  st.frame = Macros(st.frame, "");
}

void BeginSite() {
  RunState& st = State();
  st.writer.Open(HostPath(ListDir), Site.changed_only);
  st.areas.clear();
  st.docs.clear();
  st.words.clear();
  st.word_slots.clear();
  st.last_doc.clear();
  st.listed.clear();
  // Snippets are gathered only when they will be used: an option is on and every area is listed.
  st.collect = (Site.search || Site.whats_new) && ListOnly == "*";
  Fingerprint f;
  f.Add(kListerVersion).Add(PageHeader).Add(st.frame).Add(std::uint64_t{NeedBody ? 1U : 0U});
  f.Add(static_cast<std::uint64_t>(PerPage()));
  // Every template's bytes go into the global fingerprint, so a changed template rewrites all
  // pages.
  for (const auto& [buffer, size] : {std::pair{IndexHeaderBuffer, IndexHeaderSize},
                                     {IndexRecordBuffer, IndexRecordSize},
                                     {IndexFooterBuffer, IndexFooterSize},
                                     {AreaHeaderBuffer, AreaHeaderSize},
                                     {AreaRecordBuffer, AreaRecordSize},
                                     {AreaFooterBuffer, AreaFooterSize},
                                     {BodyBuffer, BodySize}}) {
    f.Add(buffer, size);
  }
  st.global_fp = f.Value();
}

bool SiteIncremental() { return Site.changed_only; }

void SiteAreaBegins() {
  RunState& st = State();
  // `listed` feeds FinishSite's filter of gone files.
  st.listed.insert(RealAreaName);
  st.areas.push_back({ConvertedOf(AreaID), RealAreaName, ConvertedOf(AreaDescr)});
}

bool SiteCollects() { return State().collect; }

// Read only when snippets are gathered, so other runs skip the field.
std::string SnippetAdded() { return SiteCollects() ? AddedOf() : std::string(); }

void NoteSnippet(std::uint32_t rec, std::string added) {
  if (!State().collect) return;
  SiteDoc& d = AddDoc(rec, std::move(added));
  // A snippet has its own page when bodies are made, it has a description, and its project is a
  // plain file name.
  d.own_page = NeedBody && DescrSize > 0 && IsPlainFileName(Project);
  TakeText(d);
}

// Lists one area page by page. Each page takes up to PerPage records with their fingerprints. The
// list page is rendered only when its fingerprint changed, and each body only when it or the list
// must be made. A record is read again in full only then.
void ListAreaIncremental() {
  RunState& st = State();
  SetCentury(true);
  if (!NeedSort) SetTagTo("");
  GoTop();
  PageNum = 1;
  MsgNumber = 1;
  long count = 1;
  const std::size_t per_page = static_cast<std::size_t>(PerPage());
  const std::uint64_t area_fp = AreaFingerprint();
  struct Item {
    std::uint32_t rec;
    std::uint64_t fp;
    std::string project;
    std::size_t doc;
  };
  std::vector<Item> items;
  std::string page, body;
  while (!dEOF()) {
    items.clear();
    bool stuck = false;
    std::uint32_t stuck_rec = 0;
    while (!dEOF() && items.size() < per_page) {
      const std::uint32_t rec = RecNo();
      GetMsgParameters();
      // SIZE_MAX marks a snippet not gathered into docs.
      Item item{rec, SnippetFingerprint(), Project, SIZE_MAX};
      if (st.collect) {
        AddDoc(rec, AddedOf());
        item.doc = st.docs.size() - 1;
        st.docs[item.doc].fp = item.fp;
      }
      items.push_back(std::move(item));
      Skip(1);
      // A skip that stays on the same record would loop forever; it ends the area after this page.
      if (!dEOF() && RecNo() == rec) {
        stuck = true;
        stuck_rec = rec;
        break;
      }
    }
    const bool at_end = dEOF();
    // Kept because the body loop moves the table with Go.
    const std::uint32_t next = at_end ? 0 : RecNo();
    const std::string list_rel = RealAreaName + "/" + PageName(PageNum);
    cFileName = FormFileName(PageNum);
    Fingerprint lf;
    lf.Add(area_fp).Add("list").Add(static_cast<std::uint64_t>(PageNum));
    for (const Item& it : items) lf.Add(it.fp);
    const std::uint64_t list_fp = lf.Value();
    const bool list_ok = st.writer.Unchanged(list_rel, list_fp);
    if (!list_ok) {
      LoadTemplate(AreaHeaderBuffer, AreaHeaderSize);
      PrepareAreaBuffer();
      page = MemoText();
    }
    for (const Item& it : items) {
      const std::string body_rel = RealAreaName + "/" + it.project + ".htm";
      const std::uint64_t body_fp = Fingerprint()
                                        .Add(area_fp)
                                        .Add("body")
                                        .Add(static_cast<std::uint64_t>(PageNum))
                                        .Add(it.fp)
                                        .Value();
      const bool body_allowed = it.project.empty() || IsPlainFileName(it.project);
      bool own_page = false;
      // Rows are appended to a rewritten list, so every snippet is read when the list is
      // rewritten.
      bool make = !list_ok;
      if (NeedBody && body_allowed) {
        // An unchanged body file counts as the snippet's own page without being made again.
        if (st.writer.Unchanged(body_rel, body_fp)) {
          own_page = true;
        } else {
          make = true;
        }
      } else if (!NeedBody) {
        st.writer.Keep(body_rel);  // the snippet is still there
      }
      if (make) {
        Go(it.rec);
        GetMsgParameters();
        FillMsgBuffers();
        if (it.doc != SIZE_MAX) TakeText(st.docs[it.doc]);
        if (!list_ok) {
          LoadTemplate(AreaRecordBuffer, AreaRecordSize);
          PrepareMsgBuffer();
          AppendMemo(page);
        }
        if (NeedBody && DescrSize > 0) {
          if (!body_allowed) {
            Notice("Snippet page \"" + Project + "\" skipped: not a plain file name.");
          } else if (!own_page) {
            RenderBody(body);
            own_page = st.writer.Put(body_rel, AreaFileHostPath(Project + ".htm"), body_fp, body);
            if (!own_page) {
              PageFailed(ListDir + "\\" + RealAreaName + "\\" + Project + ".htm",
                         st.writer.last_created());
            }
          }
        }
      }
      // An empty project never has its own page, since its body file would be ".htm".
      if (it.doc != SIZE_MAX) st.docs[it.doc].own_page = own_page && !it.project.empty();
      ShowProgressCount(count);
      ++count;
    }
    if (!list_ok) {
      LoadTemplate(AreaFooterBuffer, AreaFooterSize);
      PrepareAreaBuffer();
      AppendMemo(page);
      // A list page that cannot be written ends this area.
      if (!st.writer.Put(list_rel, AreaFileHostPath(PageName(PageNum)), list_fp, page)) {
        EndProgress("Error. Cannot write " + cFileName);
        ++ListErrors;
        return;
      }
    }
    ++PageNum;
    // The stuck page is still written before the area is stopped.
    if (stuck) {
      EndProgress("Error. The table does not move past record " + std::to_string(stuck_rec));
      ++ListErrors;
      return;
    }
    if (at_end) break;
    Go(next);
  }
  EndProgress(" ok.");
}

// Rebuilds sources.htm from the header, one record per listed area and the footer. It is keyed on
// the whole page text, so an unchanged list is not written again.
void MakeAreaListIncremental() {
  cFileName = ListDir + "\\sources.htm";
  Write("Making Area List ...");
  std::string page(reinterpret_cast<const char*>(IndexHeaderBuffer), IndexHeaderSize);
  for (int i = 0; i < AreaArray->Count; ++i) {
    ExtractAreaParameters(i);
    if (AreaListed(RealAreaName)) {
      LoadTemplate(IndexRecordBuffer, IndexRecordSize);
      PrepareAreaBuffer();
      AppendMemo(page);
    }
  }
  page.append(reinterpret_cast<const char*>(IndexFooterBuffer), IndexFooterSize);
  const bool ok =
      State().writer.Put("sources.htm", HostPath(cFileName), Fingerprint().Add(page).Value(), page);
  WriteLn(ok ? "ok." : "Error.");
  if (!ok) ++ListErrors;
}

void FinishSite() {
  RunState& st = State();
  // Search and what's new come first, so their files are known to the writer before gone files are
  // looked for and the list is saved.
  if (Site.search || Site.whats_new) FinishSearchAndNew();
  // Gone files and the page list are handled only in changed-only runs.
  if (!Site.changed_only) return;
  std::set<std::string> known;
  for (int i = 0; i < AreaArray->Count; ++i) known.insert(AreaArray->Area(i)->FileName);
  struct Ctx {
    SiteWriter* writer;
    long gone = 0;
  } ctx{&st.writer};
  st.writer.ForEachGone(
      [&](std::string_view area) {
        const std::string a(area);
        // Accepts directories listed in this run or belonging to no configured area.
        return st.listed.count(a) > 0 || known.count(a) == 0;
      },
      [](const std::string& rel, void* p) {
        auto* c = static_cast<Ctx*>(p);
        ++c->gone;
        std::string dos = rel;
        std::replace(dos.begin(), dos.end(), '/', '\\');
        const std::string name = ListDir + "\\" + dos;
        if (Site.delete_gone) {
          const std::string host = HostPath(name);
          // A file already absent counts as deleted, so the writer forgets it too.
          if (std::remove(host.c_str()) == 0 || !GSFileExists(name)) {
            c->writer->Forget(rel);
            WriteLn("Deleted (gone): " + name);
          } else {
            WriteLn("Gone, cannot delete: " + name);
          }
        } else {
          WriteLn("Gone: " + name);
        }
      },
      &ctx);
  if (!st.writer.Save()) {
    WriteLn("Error. Cannot write " + ListDir + "\\" + std::string(kPageListName));
    ++ListErrors;
  }
  WriteLn("Pages written: " + std::to_string(st.writer.written()) +
          ", unchanged: " + std::to_string(st.writer.unchanged()) +
          (ctx.gone > 0 ? ", gone: " + std::to_string(ctx.gone) : std::string()) + ".");
}

// Frees the gathered snippets and words. The writer, frame and word-use counts are left, and
// BeginSite resets them.
void CloseSite() {
  RunState& st = State();
  st.docs.clear();
  st.docs.shrink_to_fit();
  st.words.clear();
  st.word_slots.clear();
  st.areas.clear();
  st.listed.clear();
}

}  // namespace tov
