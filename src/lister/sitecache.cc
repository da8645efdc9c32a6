/*
 * SiteWriter keeps a map from page path to fingerprint, size and time, filled by Open from the
 * page list when change-only writes are on. Unchanged and Put check and update those entries and
 * mark each page they handle as seen; Keep marks one without making it. Save writes the map back
 * under a staged name, and only when its text differs from what Open read. Open comes first and
 * Save last.
 */
#include "lister/sitecache.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lister/pages.h"
#include "util/filename.h"

namespace tov {

namespace {

// Reads in 64 KiB blocks; false when the file cannot be opened or a read fails.
bool ReadAll(const std::string& host, std::string& out) {
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// True when the file at host holds exactly bytes (read in blocks, so a
// mismatch early in a large file stops the read).
bool SameBytes(const std::string& host, std::string_view bytes) {
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[1 << 16];
  std::size_t at = 0;
  bool same = true;
  std::size_t n;
  while (same && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The length check comes before memcmp, so a file longer than bytes never makes memcmp read
    // past them.
    if (at + n > bytes.size() || std::memcmp(buf, bytes.data() + at, n) != 0) same = false;
    at += n;
  }
  // Catches a file shorter than bytes: a 10-byte file against 12 bytes ends the loop with at 10,
  // so the result is false.
  same = same && std::ferror(f) == 0 && at == bytes.size();
  std::fclose(f);
  return same;
}

// A page list line may only name a file in ListDir or in one of its area
// directories: a list edited by hand cannot make the lister delete or
// read anything elsewhere.
bool PlainPagePath(std::string_view rel) {
  const std::size_t slash = rel.find('/');
  if (slash == std::string_view::npos) return IsPlainFileName(rel);
  return IsPlainFileName(rel.substr(0, slash)) && IsPlainFileName(rel.substr(slash + 1));
}

}  // namespace

bool SiteWriter::Stat(const std::string& host, std::int64_t& size, std::int64_t& mtime) {
  struct stat st {};
  // A directory or other non-regular file counts as absent. The time is in nanoseconds: 5 s and 7
  // ns give 5000000007.
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::int64_t>(st.st_size);
  mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

void SiteWriter::Open(const std::string& root, bool incremental) {
  root_ = root;
  incremental_ = incremental;
  pages_.clear();
  loaded_.clear();
  written_ = unchanged_ = 0;
  // Without change-only writes pages_ stays empty, so Unchanged is always false.
  if (!incremental_) return;
  std::string text;
  if (!ReadAll(root_ + "/" + std::string(kPageListName), text)) return;
  // The raw text is kept so that Save can skip a list that did not change.
  loaded_ = text;
  // One page a line: path, fingerprint (hex), size, time (ns), tab-separated.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t t1 = line.find('\t');
    // Lines with no tab, a path outside ListDir or unreadable numbers are dropped; a later line
    // for the same path replaces an earlier one.
    if (t1 == std::string::npos || !PlainPagePath(std::string_view(line).substr(0, t1))) continue;
    Page p;
    unsigned long long fp = 0;
    long long size = 0, mtime = 0;
    if (std::sscanf(line.c_str() + t1 + 1, "%llx\t%lld\t%lld", &fp, &size, &mtime) != 3) continue;
    p.fp = fp;
    p.size = size;
    p.mtime = mtime;
    pages_[line.substr(0, t1)] = p;
  }
}

bool SiteWriter::Unchanged(const std::string& rel, std::uint64_t fp) {
  if (!incremental_) return false;
  const auto it = pages_.find(rel);
  // A matching fingerprint is not enough: a file whose size or time changed since the last run,
  // for example one edited by hand, is made again.
  if (it == pages_.end() || it->second.fp != fp) return false;
  std::int64_t size = 0, mtime = 0;
  if (!Stat(root_ + "/" + rel, size, mtime) || size != it->second.size ||
      mtime != it->second.mtime) {
    return false;
  }
  it->second.seen = true;
  ++unchanged_;
  return true;
}

void SiteWriter::Keep(const std::string& rel) {
  const auto it = pages_.find(rel);
  if (it != pages_.end()) it->second.seen = true;
}

bool SiteWriter::WriteFile(const std::string& host, std::string_view bytes) {
  std::FILE* f = std::fopen(host.c_str(), "wb");
  // Kept for last_created after a failed Put.
  last_created_ = f != nullptr;
  if (f == nullptr) return false;
  // Empty bytes skip fwrite and leave an empty file.
  const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  return wrote && closed;
}

bool SiteWriter::Put(const std::string& rel, const std::string& host, std::uint64_t fp,
                     std::string_view bytes) {
  if (!incremental_) {
    ++written_;
    return WriteFile(host, bytes);
  }
  std::int64_t size = -1, mtime = 0;
  const bool exists = Stat(host, size, mtime);
  // Sizes are compared before any bytes are read; equal bytes leave the file and its time stamp
  // alone, but the entry still takes the new fingerprint.
  if (!(exists && size == static_cast<std::int64_t>(bytes.size()) && SameBytes(host, bytes))) {
    // The size and time after the write are what the next run compares; on failure the entry goes,
    // so an old record cannot pass the page as unchanged.
    if (!WriteFile(host, bytes) || !Stat(host, size, mtime)) {
      pages_.erase(rel);
      return false;
    }
    ++written_;
  } else {
    ++unchanged_;
  }
  Page& p = pages_[rel];
  p.fp = fp;
  p.size = size;
  p.mtime = mtime;
  p.seen = true;
  return true;
}

std::string SiteWriter::Serialize() const {
  std::string out;
  char buf[80];
  // The map is sorted by path, so the same pages give the same text and the comparison in Save
  // works.
  for (const auto& [rel, p] : pages_) {
    std::snprintf(buf, sizeof buf, "\t%016" PRIx64 "\t%" PRId64 "\t%" PRId64 "\n", p.fp, p.size,
                  p.mtime);
    out += rel;
    out += buf;
  }
  return out;
}

bool SiteWriter::Save() {
  if (!incremental_) return true;
  const std::string text = Serialize();
  if (text == loaded_) return true;
  // A new list goes in under a staged name first, so a crash leaves the old
  // list or the new one, never half of one.
  const std::string path = root_ + "/" + std::string(kPageListName);
  const std::string staged = path + ".new";
  if (!WriteFile(staged, text) || std::rename(staged.c_str(), path.c_str()) != 0) {
    std::remove(staged.c_str());
    return false;
  }
  loaded_ = text;
  return true;
}

}  // namespace tov
