#include "lister/feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/fields.h"
#include "codec/implode.h"
#include "lister/pages.h"
#include "lister/progress.h"
#include "lister/site.h"
#include "lister/snippet.h"
#include "lister/templates.h"
#include "lister/textbuf.h"
#include "memo/memo.h"
#include "workarea/dbapi.h"

namespace tov {

// One snippet between the table and its pages. The owner fills it and
// queues it; a worker (or the owner, without workers) unpacks `packed`
// into `text` and prepares it into `parts`. `text` is a buffer of Memo's
// size that Take exchanges with Memo, and the parts' buffers are exchanged
// with AboutBuffer and DescrBuffer, so nothing is copied on the way.
struct SnippetFeed::Slot {
  Slot() {
    parts.about = new std::uint8_t[kAboutCapacity];
    parts.descr = new std::uint8_t[kDescrCapacity];
  }
  ~Slot() {
    delete[] text;
    delete[] parts.about;
    delete[] parts.descr;
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  std::unique_ptr<std::uint8_t[]> packed{new std::uint8_t[kMemoCapacity]};
  std::uint8_t* text = new std::uint8_t[kMemoCapacity];
  SnippetParts parts;
  std::int32_t packed_size = 0;
  std::uint16_t text_size = 0;
  std::int16_t result = 0;
  // Unpacked and prepared: set under the feed's mutex (so that a wait for it
  // is woken), read by the owner without it first.
  std::atomic<bool> done{false};
  std::uint32_t rec = 0;
  bool last = false;   // the table ended after this record
  bool stuck = false;  // the table did not move past this record
  std::string from, addr, subj, date, project, size, added;
};

int DefaultJobs() {
  const unsigned cpus = std::thread::hardware_concurrency();
  return cpus <= 1 ? 0 : static_cast<int>(std::min(cpus, 3u));
}

// Unpacks a slot's text (converted on the way) and prepares its parts, as
// FillMsgBuffers does with the current snippet's.
void SnippetFeed::Prepare(Slot& slot, codec::ExplodeWork& work) {
  slot.text_size =
      UnZipWith(slot.packed.get(), slot.text, static_cast<std::uint16_t>(slot.packed_size),
                Dos2Win.data(), work, slot.result);
  ClampUnpacked(slot.text_size);
  PrepareParts({slot.text, slot.text_size}, slot.size, slot.project, slot.parts);
}

SnippetFeed::SnippetFeed(int jobs) {
  // The text part buffers are exchanged with the slots' own: they must exist.
  if (AboutBuffer == nullptr) AboutBuffer = new std::uint8_t[kAboutCapacity];
  if (DescrBuffer == nullptr) DescrBuffer = new std::uint8_t[kDescrCapacity];
  memo_ = Memo;
  about_ = AboutBuffer;
  descr_ = DescrBuffer;
  jobs = std::clamp(jobs, 0, kMaxJobs);
  // The owner reads ahead in batches of half the slots and wakes the
  // workers once per batch: a wake-up per text would cost the owner a
  // system call for each, and the woken thread a switch. Four slots a
  // worker keep it busy meanwhile, and at least sixteen a batch (fewer
  // switches; the memory stays bounded whatever the table's size).
  const std::size_t count =
      jobs == 0 ? 1 : std::max<std::size_t>(32, 8 * static_cast<std::size_t>(jobs));
  for (std::size_t i = 0; i < count; ++i) slots_.push_back(std::make_unique<Slot>());
  for (int i = 0; i < jobs; ++i) {
    try {
      workers_.emplace_back([this] {
        auto work = std::make_unique<codec::ExplodeWork>();
        Work(*work);
      });
    } catch (const std::system_error&) {
      break;  // the threads started do the work; with none the owner does it
    }
  }
  own_work_ = std::make_unique<codec::ExplodeWork>();
  read_all_ = dEOF();
}

SnippetFeed::~SnippetFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Memo and the text part buffers get their own buffers back, with what
  // they hold now.
  for (auto& slot : slots_) {
    if (Memo != memo_ && slot->text == memo_) {
      std::copy(Memo, Memo + Memo_Size, memo_);
      slot->text = Memo;
      Memo = memo_;
    }
    if (AboutBuffer != about_ && slot->parts.about == about_) {
      std::copy(AboutBuffer, AboutBuffer + AboutSize, about_);
      slot->parts.about = AboutBuffer;
      AboutBuffer = about_;
    }
    if (DescrBuffer != descr_ && slot->parts.descr == descr_) {
      std::copy(DescrBuffer, DescrBuffer + DescrSize, descr_);
      slot->parts.descr = DescrBuffer;
      DescrBuffer = descr_;
    }
  }
}

void SnippetFeed::Work(codec::ExplodeWork& work) {
  // The slot just finished is marked done with the same lock that takes the
  // next one: one lock a text.
  Slot* finished = nullptr;
  for (;;) {
    Slot* slot = nullptr;
    bool notify = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (finished != nullptr) {
        finished->done.store(true, std::memory_order_release);
        finished = nullptr;
        notify = true;
      }
      if (!stop_ && queue_.empty()) {
        if (notify) {
          lock.unlock();
          slot_done_.notify_all();
          notify = false;
          lock.lock();
        }
        work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      }
      if (stop_) return;
      slot = queue_.front();
      queue_.pop_front();
    }
    if (notify) slot_done_.notify_all();
    Prepare(*slot, work);
    finished = slot;
  }
}

void SnippetFeed::Fill() {
  // Without workers one slot is read at a time; with workers the reading
  // waits until half the slots are free (or none is left to take).
  if (read_all_ || (pending_ > 0 && pending_ > slots_.size() / 2)) return;
  std::size_t queued = 0;
  while (!read_all_ && pending_ < slots_.size()) {
    Slot& s = *slots_[(head_ + pending_) % slots_.size()];
    s.rec = tov::RecNo();
    GetMsgParameters();
    s.from = From;
    s.addr = Addr;
    s.subj = Subj;
    s.date = Date;
    s.project = Project;
    s.size = Size;
    s.packed_size = static_cast<std::int32_t>(kMaxMemoSize);
    MemoLoad("TEXT", s.packed.get(), s.packed_size);
    s.packed_size = std::clamp<std::int32_t>(s.packed_size, 0, kMaxMemoSize);
    s.added = SnippetAdded();
    tov::Skip(1);
    s.last = dEOF();
    s.stuck = !s.last && tov::RecNo() == s.rec;
    read_all_ = s.last || s.stuck;
    ++pending_;
    if (!workers_.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      s.done.store(false, std::memory_order_relaxed);
      queue_.push_back(&s);
      ++queued;
    }
  }
  if (queued == 1) {
    work_ready_.notify_one();
  } else if (queued > 1) {
    work_ready_.notify_all();
  }
}

SnippetFeed::Slot& SnippetFeed::Head() {
  Fill();
  return *slots_[head_];
}

bool SnippetFeed::AtEnd() {
  Fill();
  return pending_ == 0;
}

std::uint32_t SnippetFeed::RecNo() { return Head().rec; }

std::string SnippetFeed::Take() {
  Slot& s = Head();
  if (workers_.empty()) {
    Prepare(s, *own_work_);
  } else if (!s.done.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!s.done && !queue_.empty() && queue_.front() == &s) {
      // No worker has started it: the owner does it rather than wait (and
      // be woken) for it.
      queue_.pop_front();
      lock.unlock();
      Prepare(s, *own_work_);
    } else {
      slot_done_.wait(lock, [&s] { return s.done.load(); });
    }
  }
  From = s.from;
  Addr = s.addr;
  Subj = s.subj;
  Date = s.date;
  Project = s.project;
  Size = s.size;
  std::swap(Memo, s.text);
  Memo_Size = s.text_size;
  Memo_PackSize = s.packed_size;
  ZResult = s.result;
  SwapParts(s.parts);
  stuck_ = s.stuck;
  return std::move(s.added);
}

void SnippetFeed::Skip() {
  head_ = (head_ + 1) % slots_.size();
  --pending_;
  Fill();
}

namespace {

constexpr std::size_t kPageBuffers = 32;
constexpr int kWriterThreads = 2;

int CreatePage(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

enum class WriteResult { kWritten, kNotCreated, kNotWritten };

// Creates (or empties) the file and writes the bytes.
WriteResult WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  const int fd = CreatePage(path);
  if (fd < 0) return WriteResult::kNotCreated;
  const bool written = WriteAll(fd, bytes, size);
  return ::close(fd) == 0 && written ? WriteResult::kWritten : WriteResult::kNotWritten;
}

std::string FailureText(const std::string& name, bool created) {
  return (created ? "Error. Cannot write " : "Error. Cannot create ") + name;
}

// Refused insertions while a page is made for the writer.
int g_refused = 0;
void CountRefusal() { ++g_refused; }

PageWriter* g_active_writer = nullptr;

}  // namespace

PageWriter::PageWriter() {
  for (std::size_t i = 0; i < kPageBuffers; ++i) {
    buffers_.emplace_back(new std::uint8_t[kMemoCapacity]);
    free_.push_back(buffers_.back().get());
  }
  for (int i = 0; i < kWriterThreads; ++i) {
    auto lane = std::make_unique<Lane>();
    Lane* const l = lane.get();
    try {
      lane->thread = std::thread([this, l] { Run(*l); });
    } catch (const std::system_error&) {
      break;  // the lanes started write every page; with none WritePage does
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_.push_back(std::move(lane));
  }
}

PageWriter::~PageWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  for (auto& lane : lanes_) lane->wake.notify_one();
  for (auto& lane : lanes_) lane->thread.join();
}

void PageWriter::Run(Lane& lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lane.waiting = true;
    lane.wake.wait(lock, [this, &lane] { return stop_ || !lane.jobs.empty(); });
    lane.waiting = false;
    lane.woken = false;
    if (lane.jobs.empty()) return;  // stopped, everything written
    Job job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lane.busy = true;
    lock.unlock();
    const WriteResult result = WriteWholeFile(job.path, job.bytes, job.size);
    lock.lock();
    if (result != WriteResult::kWritten) {
      failures_.emplace_back(job.seq, FailureText(job.name, result == WriteResult::kNotWritten));
    }
    lane.busy = false;
    free_.push_back(job.bytes);
    // The owner waits for half the buffers (not for each) or for the end.
    if (owner_waiting_ && (free_.size() >= kPageBuffers / 2 || Idle())) to_owner_.notify_one();
  }
}

bool PageWriter::Idle() const {
  for (const auto& lane : lanes_) {
    if (lane->busy || !lane->jobs.empty()) return false;
  }
  return true;
}

void PageWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeAll(lock);
  owner_waiting_ = true;
  to_owner_.wait(lock, [this] { return Idle(); });
  owner_waiting_ = false;
}

void PageWriter::ReportFailures() {
  Drain();
  std::vector<std::pair<std::uint64_t, std::string>> failures;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures.swap(failures_);
  }
  // In the order of the pages, whichever lane wrote them.
  std::sort(failures.begin(), failures.end());
  for (const auto& failure : failures) {
    Notice(failure.second);
    ++ListErrors;
  }
}

void PageWriter::WritePage(const std::string& host_path, const std::string& name,
                           void (*render)()) {
  // The page is made straight in a free page buffer, standing in for Memo
  // meanwhile, so it is not copied on its way to the writer.
  std::uint8_t* buffer = nullptr;
  if (!lanes_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty()) {
      WakeAll(lock);
      owner_waiting_ = true;
      to_owner_.wait(lock, [this] { return free_.size() >= kPageBuffers / 2; });
      owner_waiting_ = false;
    }
    buffer = free_.back();
    free_.pop_back();
  }
  std::uint8_t* const memo = Memo;
  const std::uint16_t memo_size = Memo_Size;
  if (buffer != nullptr) Memo = buffer;
  g_refused = 0;
  const MemoFullHandler notice = SetMemoFullHandler(CountRefusal);
  render();
  SetMemoFullHandler(notice);
  const std::size_t size = Memo_Size;
  Memo = memo;
  if (buffer != nullptr) Memo_Size = memo_size;
  const std::uint8_t* const page = buffer != nullptr ? buffer : Memo;
  if (g_refused > 0 || buffer == nullptr) {
    // Made straight into the file: the notices come after its creation
    // and after those of the pages before it.
    ReportFailures();
    const int fd = CreatePage(host_path);
    if (fd < 0) {
      PageFailed(name, false);
    } else {
      for (int i = 0; i < g_refused; ++i) notice();
      const bool written = WriteAll(fd, page, size);
      if (!(::close(fd) == 0 && written)) PageFailed(name, true);
    }
    if (buffer != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(buffer);
    }
    return;
  }
  Lane& lane = *lanes_[std::hash<std::string>{}(host_path) % lanes_.size()];
  std::unique_lock<std::mutex> lock(mutex_);
  lane.jobs.push_back(Job{host_path, name, buffer, size, next_seq_++});
  // A lane is woken for a share of the buffers at once, not for each page.
  if (lane.jobs.size() >= kPageBuffers / (2 * lanes_.size())) WakeLane(lane, lock);
}

void PageWriter::WakeLane(Lane& lane, std::unique_lock<std::mutex>& lock) {
  if (!lane.waiting || lane.woken || lane.jobs.empty()) return;
  lane.woken = true;  // one wake-up is enough
  lock.unlock();
  lane.wake.notify_one();
  lock.lock();
}

void PageWriter::WakeAll(std::unique_lock<std::mutex>& lock) {
  for (auto& lane : lanes_) WakeLane(*lane, lock);
}

PageWriter* ActivePageWriter() { return g_active_writer; }

void PageFailed(const std::string& name, bool created) {
  Notice(FailureText(name, created));
  ++ListErrors;
}

void ReportPageFailures() {
  if (g_active_writer != nullptr) g_active_writer->ReportFailures();
}

ActivePageWriterScope::ActivePageWriterScope() { g_active_writer = &writer_; }

ActivePageWriterScope::~ActivePageWriterScope() {
  writer_.Drain();
  g_active_writer = nullptr;
}

}  // namespace tov
