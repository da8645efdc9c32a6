// The snippets of the open work table, read ahead and unpacked while the
// pages of earlier ones are made and written.
//
// The thread that owns the feed does every table call: it reads a record's
// fields (GetMsgParameters) and its packed TEXT into a free slot and moves
// on. Worker threads unpack the slots' texts (to Windows-1251 on the way)
// and prepare them: markers out, about and description parts, fragments.
// Take hands the next snippet over in table order: its field values back in
// the current-snippet variables, its text in Memo and its parts in the
// snippet's buffers, as FillMsgBuffers leaves them, byte for byte the same. A few slots bound the
// memory whatever the table's size.
//
// With no worker the owner unpacks each text when it takes it; with
// workers it does so for a text none of them has started yet, instead of
// waiting for one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tov {

namespace codec {
struct ExplodeWork;
}

// Worker threads for Jobs = -1 (not set): as many as the processors, at
// most 3, none on one processor. Unpacking and preparing the texts is the
// largest part of the work; the reading thread and the page writer mostly
// wait on the file system meanwhile.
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
  static void Prepare(Slot& slot, codec::ExplodeWork& work);
  Slot& Head();

  std::vector<std::unique_ptr<Slot>> slots_;
  std::size_t head_ = 0;     // next slot to take
  std::size_t pending_ = 0;  // slots read and not yet taken
  bool read_all_ = false;    // the reader met the end or a stuck record
  bool stuck_ = false;
  // Memo and the text part buffers as they were: given back at the end.
  std::uint8_t* memo_ = nullptr;
  std::uint8_t* about_ = nullptr;
  std::uint8_t* descr_ = nullptr;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable slot_done_;
  std::deque<Slot*> queue_;  // read, waiting for a worker
  bool stop_ = false;
  std::vector<std::thread> workers_;
  // The owner's, for the texts no worker has started when they are taken.
  std::unique_ptr<codec::ExplodeWork> own_work_;
};

// Writes snippet pages on threads of their own (two: creating files is most
// of the work and waits on the file system) while the listing goes on. A page whose file cannot be
// created or written is reported by ReportFailures ("Error. Cannot create <name>" or "Error. Cannot
// write <name>", one notice each, counted in ListErrors), in the order of the pages; the listing
// calls it before any notice or line of its own, so the console says what a run on one thread says,
// in the same order. Memory is bounded by a few page buffers. Everything is written when Drain or
// the destructor returns.
class PageWriter {
 public:
  PageWriter();
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Makes a page with render (which builds it in Memo) and writes it to
  // host_path; name is the page's name in messages. When the page does not
  // fit Memo, the notices of the refused insertions are given only once the
  // file is created, as when the page is made straight into its file: the
  // writing then waits for that file.
  void WritePage(const std::string& host_path, const std::string& name, void (*render)());
  // Waits until every page handed over is written.
  void Drain();
  // Drains, then gives the notices of the pages that could not be written.
  void ReportFailures();

 private:
  struct Job {
    std::string path;
    std::string name;
    std::uint8_t* bytes;
    std::size_t size;
    std::uint64_t seq;  // place in the order the pages were handed over
  };
  // A writing thread and its pages. A page goes to the lane its path picks,
  // so two pages of one name are written one after the other, in order.
  struct Lane {
    std::deque<Job> jobs;
    std::condition_variable wake;
    bool waiting = false;  // the thread waits for pages
    bool woken = false;    // a wake-up is on its way
    bool busy = false;     // the thread is writing a page
    std::thread thread;
  };
  void Run(Lane& lane);
  // Wakes the lane's thread when it waits and has pages; lock holds mutex_.
  void WakeLane(Lane& lane, std::unique_lock<std::mutex>& lock);
  void WakeAll(std::unique_lock<std::mutex>& lock);
  bool Idle() const;  // under mutex_: every page handed over is written

  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  std::vector<std::uint8_t*> free_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // those with a running thread
  std::uint64_t next_seq_ = 0;
  // Notices not given yet, with the place of their page.
  std::vector<std::pair<std::uint64_t, std::string>> failures_;
  std::mutex mutex_;
  std::condition_variable to_owner_;
  bool stop_ = false;
  bool owner_waiting_ = false;
};

// The writer of the area being listed, or null (pages written at once).
PageWriter* ActivePageWriter();

// The notice of a snippet page that could not be created (or, with
// created, not written): "Error. Cannot create <name>" or "Error. Cannot
// write <name>", as the list pages say it; counted in ListErrors.
void PageFailed(const std::string& name, bool created);
// Gives the active writer's failures, if a writer is active.
void ReportPageFailures();

// Makes the writer active for its lifetime.
class ActivePageWriterScope {
 public:
  ActivePageWriterScope();
  ~ActivePageWriterScope();
  ActivePageWriterScope(const ActivePageWriterScope&) = delete;
  ActivePageWriterScope& operator=(const ActivePageWriterScope&) = delete;

 private:
  PageWriter writer_;
};

}  // namespace tov
