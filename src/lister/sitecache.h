// Writes of the site that leave unchanged files alone, and the record of
// what the lister wrote (ListDir/tov2htm.lst): for each page its path
// below ListDir, the fingerprint of the inputs it was made from, and the
// size and modification time the file had afterwards. A page whose inputs
// have the same fingerprint and whose file still has that size and time
// need not be made again; a page whose new bytes equal the file's is not
// rewritten, so its time stamp stays. Pages recorded earlier that a run
// over their area no longer makes belong to snippets or areas that are
// gone: they are reported, and deleted only when asked to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::string_view kPageListName = "tov2htm.lst";

class SiteWriter {
 public:
  // Reads the page list of the site in the host directory `root` when
  // `incremental` is set; otherwise every Put writes its file.
  void Open(const std::string& root, bool incremental);
  bool Incremental() const { return incremental_; }

  // True when `rel` was made from inputs with fingerprint `fp` and its file
  // still has the recorded size and time; the page then counts as made.
  bool Unchanged(const std::string& rel, std::uint64_t fp);
  // Makes `rel` hold `bytes`: with change-only writes the file is left
  // alone when it already holds exactly these bytes. `host` is the file's
  // host path. False when the file could not be written.
  bool Put(const std::string& rel, const std::string& host, std::uint64_t fp,
           std::string_view bytes);
  // Marks a recorded page as still belonging to the site without making it.
  void Keep(const std::string& rel);

  // The recorded pages that this run did not make or keep, and that lie in
  // an area for which `gone(area)` is true (the area's part of the path).
  template <typename Gone>
  void ForEachGone(Gone&& gone, void (*report)(const std::string& rel, void* ctx), void* ctx);
  // Forgets a page (after it was deleted).
  void Forget(const std::string& rel) { pages_.erase(rel); }
  // Writes the page list when it differs from the one read. False on a
  // write failure.
  bool Save();

  long written() const { return written_; }
  // After a Put that failed: whether its file was created (the writing
  // failed) or could not be created at all.
  bool last_created() const { return last_created_; }
  long unchanged() const { return unchanged_; }

 private:
  struct Page {
    std::uint64_t fp = 0;
    std::int64_t size = -1;
    std::int64_t mtime = 0;
    bool seen = false;
  };
  bool WriteFile(const std::string& host, std::string_view bytes);
  static bool Stat(const std::string& host, std::int64_t& size, std::int64_t& mtime);
  std::string Serialize() const;

  std::string root_;
  bool incremental_ = false;
  std::map<std::string, Page> pages_;
  std::string loaded_;
  long written_ = 0;
  bool last_created_ = true;
  long unchanged_ = 0;
};

template <typename Gone>
void SiteWriter::ForEachGone(Gone&& gone, void (*report)(const std::string& rel, void* ctx),
                             void* ctx) {
  for (auto it = pages_.begin(); it != pages_.end();) {
    const std::string rel = it->first;
    const bool seen = it->second.seen;
    ++it;  // the report may forget rel
    if (seen) continue;
    const std::size_t slash = rel.find('/');
    if (slash == std::string::npos) continue;
    if (gone(std::string_view(rel).substr(0, slash))) report(rel, ctx);
  }
}

}  // namespace tov
