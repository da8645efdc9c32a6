// The site beyond its list pages, each part switched on by a key of its
// own in TOV2HTM.INI (without those keys the lister writes what it always
// wrote):
//
//   Search = Yes         search page search.htm, its script search.js and
//                        the compact index srchidx.js; $SEARCH$ becomes a
//                        search box
//   WhatsNew = Yes       whatsnew.htm and the Atom feed whatsnew.xml of the
//                        last WhatsNewCount (50) snippets added; $WHATSNEW$
//                        becomes a link to them
//   SiteURL = address    absolute links in the feed
//   ChangedOnly = Yes    pages whose bytes would not change are not
//                        rewritten; pages of gone snippets and areas are
//                        reported (DeleteGone = Yes deletes them)
//   SiteFrame = file     template of the search and what's new pages
//                        ($TITLE$, $CONTENT$)
//   Jobs = n             threads that unpack snippet texts beside the one
//                        that reads the base and writes the pages (0: that
//                        one unpacks too); chosen for the machine without it
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

struct SiteOptions {
  bool search = false;
  bool whats_new = false;
  int whats_new_count = 50;
  std::string site_url;
  bool changed_only = false;
  bool delete_gone = false;
  std::string frame;  // template file name, DOS form
  int jobs = -1;      // Jobs; -1 when not set (or not a usable count)
};
extern SiteOptions Site;

inline constexpr int kDefaultWhatsNew = 50;
inline constexpr int kMaxJobs = 16;

// An area that got list pages in this run.
struct SiteArea {
  std::string id;     // identifier, Windows-1251
  std::string dir;    // directory below ListDir (lower-case file name)
  std::string descr;  // description, Windows-1251
};

// A snippet that was listed in this run, in listing order.
struct SiteDoc {
  std::uint32_t area = 0;  // index into the run's areas
  std::uint32_t recno = 0;
  std::string subj, from, date;      // Windows-1251; date as on the pages
  std::string added;                 // YYYYMMDD when the snippet was added, or empty
  std::string project;               // as stored (file name part of its page)
  std::int32_t list_page = 1;        // the list page that shows it
  bool own_page = false;             // it has its page <project>.htm
  std::uint64_t fp = 0;              // fingerprint of the snippet's inputs
  bool made = false;                 // words and about text taken
  std::string about;                 // about text (Windows-1251, HTML), cut
  std::vector<std::uint32_t> words;  // word ids, each once
  // The page below ListDir that shows the snippet.
  std::string Page(const std::vector<SiteArea>& areas) const;
};

// Registers the INI keys above; before SetPublicVar.
void RegisterSiteSettings();
// Resets the options to their defaults (tests).
void ResetSiteOptions();

// Expands $SEARCH$ and $WHATSNEW$ in the loaded templates (to nothing when
// their part is off) and, when a part is on but the index or area templates
// have no place for it, puts it just after the <body> tag. After
// PrepareBuffers; loads the SiteFrame template.
void PrepareSiteTemplates();

// Run hooks of the page writers.
void BeginSite();        // before the index page
bool SiteIncremental();  // ChangedOnly is on
void SiteAreaBegins();   // the current area is about to be listed
bool SiteCollects();     // snippets are kept (search or what's new)
// The current record's value that NoteSnippet keeps (empty unless
// SiteCollects): read with the record's other fields, since the table may
// have moved on before the snippet is noted.
std::string SnippetAdded();
// After the blocks of the current snippet; added from SnippetAdded.
void NoteSnippet(std::uint32_t rec, std::string added);
void ListAreaIncremental();      // lists the open area with change-only writes
void MakeAreaListIncremental();  // the index page with change-only writes
void FinishSite();               // after the list pages
void CloseSite();

}  // namespace tov
