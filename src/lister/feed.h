// The snippets of the open work table, read ahead and unpacked while the
// pages of earlier ones are made and written.
//
// The thread that owns the feed does every table call: it reads a record's
// fields (GetMsgParameters) and its packed TEXT into a free slot and moves
// on. Worker threads unpack the slots' texts (to Windows-1251 on the way).
// Take hands the next snippet over in table order: its field values back in
// the current-snippet variables and its text in Memo, prepared as
// FillMsgBuffers prepares it, byte for byte the same. A few slots bound the
// memory whatever the table's size.
//
// With no worker the owner unpacks each text when it takes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tov {

namespace codec {
struct ExplodeWork;
}

// Worker threads for Jobs = -1 (not set): one fewer than the processors,
// at most 3 (unpacking is the smaller part of a page; more would wait).
int DefaultJobs();

class SnippetFeed {
 public:
  // Starts at the first record (GoTop) of the selected table; jobs worker
  // threads (0: none).
  explicit SnippetFeed(int jobs);
  ~SnippetFeed();
  SnippetFeed(const SnippetFeed&) = delete;
  SnippetFeed& operator=(const SnippetFeed&) = delete;

  // No snippet is left: the table ended, or did not move past a record.
  bool AtEnd();
  // Record number of the next snippet.
  std::uint32_t RecNo();
  // Makes the next snippet current (fields, Memo, the prepared buffers);
  // returns the value for NoteSnippet.
  std::string Take();
  // Goes past the snippet taken; afterwards Stuck tells whether the table
  // stayed on its record instead of moving on.
  void Skip();
  bool Stuck() const { return stuck_; }

 private:
  struct Slot;
  void Fill();
  void Work(codec::ExplodeWork& work);
  Slot& Head();

  std::vector<std::unique_ptr<Slot>> slots_;
  std::size_t head_ = 0;     // next slot to take
  std::size_t pending_ = 0;  // slots read and not yet taken
  bool read_all_ = false;    // the reader met the end or a stuck record
  bool stuck_ = false;
  std::uint8_t* memo_ = nullptr;  // Memo as it was: given back at the end

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable slot_done_;
  std::deque<Slot*> queue_;  // read, waiting for a worker
  bool stop_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<codec::ExplodeWork> own_work_;  // without workers
};

}  // namespace tov
