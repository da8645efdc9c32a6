#include "lister/feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  bool done = false;  // unpacked (under the feed's mutex)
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
  // worker keep it busy meanwhile, and at least eight a batch.
  const std::size_t count =
      jobs == 0 ? 1 : std::max<std::size_t>(16, 8 * static_cast<std::size_t>(jobs));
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
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      slot = queue_.front();
      queue_.pop_front();
    }
    Prepare(*slot, work);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->done = true;
    }
    slot_done_.notify_all();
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
      s.done = false;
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
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!s.done && !queue_.empty() && queue_.front() == &s) {
      // No worker has started it: the owner does it rather than wait (and
      // be woken) for it.
      queue_.pop_front();
      lock.unlock();
      Prepare(s, *own_work_);
    } else {
      slot_done_.wait(lock, [&s] { return s.done; });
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

constexpr std::size_t kPageBuffers = 16;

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
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: WritePage writes each page itself.
  }
}

PageWriter::~PageWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  to_writer_.notify_one();
  thread_.join();
}

void PageWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writer_waiting_ = true;
    to_writer_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    writer_waiting_ = false;
    if (jobs_.empty()) return;  // stopped, everything written
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    const WriteResult result = WriteWholeFile(job.path, job.bytes, job.size);
    lock.lock();
    if (result != WriteResult::kWritten) {
      failures_.push_back(FailureText(job.name, result == WriteResult::kNotWritten));
    }
    busy_ = false;
    free_.push_back(job.bytes);
    // The owner waits for half the buffers (not for each) or for the end.
    if (owner_waiting_ && (free_.size() >= kPageBuffers / 2 || jobs_.empty())) {
      to_owner_.notify_one();
    }
  }
}

void PageWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeWriter(lock);
  owner_waiting_ = true;
  to_owner_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  owner_waiting_ = false;
}

void PageWriter::ReportFailures() {
  Drain();
  std::vector<std::string> failures;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures.swap(failures_);
  }
  for (const std::string& text : failures) {
    Notice(text);
    ++ListErrors;
  }
}

void PageWriter::WritePage(const std::string& host_path, const std::string& name,
                           void (*render)()) {
  // The page is made straight in a free page buffer, standing in for Memo
  // meanwhile, so it is not copied on its way to the writer.
  std::uint8_t* buffer = nullptr;
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty()) {
      WakeWriter(lock);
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
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(Job{host_path, name, buffer, size});
  // The writer is woken for half the buffers at once, not for each page.
  if (jobs_.size() >= kPageBuffers / 2) WakeWriter(lock);
}

void PageWriter::WakeWriter(std::unique_lock<std::mutex>& lock) {
  if (!writer_waiting_ || jobs_.empty()) return;
  writer_waiting_ = false;  // one wake-up is enough
  lock.unlock();
  to_writer_.notify_one();
  lock.lock();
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
