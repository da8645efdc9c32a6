#include "lister/feed.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/fields.h"
#include "codec/implode.h"
#include "engine/dbapi.h"
#include "lister/site.h"
#include "lister/snippet.h"
#include "lister/textbuf.h"
#include "memo/memo.h"

namespace tov {

// One snippet between the table and its pages. The owner fills it and
// queues it; a worker (or the owner, without workers) unpacks `packed`
// into `text`. `text` is a buffer of Memo's size that Take exchanges with
// Memo, so the text reaches Memo without a copy.
struct SnippetFeed::Slot {
  std::unique_ptr<std::uint8_t[]> packed{new std::uint8_t[kMemoCapacity]};
  std::uint8_t* text = new std::uint8_t[kMemoCapacity];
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
  return cpus <= 1 ? 0 : static_cast<int>(std::min(cpus - 1, 3u));
}

SnippetFeed::SnippetFeed(int jobs) : memo_(Memo) {
  jobs = std::clamp(jobs, 0, kMaxJobs);
  // Enough slots that every worker has one in hand and one waiting while
  // the owner writes another.
  const std::size_t count = jobs == 0 ? 1 : 2 * static_cast<std::size_t>(jobs) + 2;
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
  if (workers_.empty()) own_work_ = std::make_unique<codec::ExplodeWork>();
  read_all_ = dEOF();
}

SnippetFeed::~SnippetFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Memo gets its own buffer back, with the text it holds now.
  if (Memo != memo_) {
    for (auto& slot : slots_) {
      if (slot->text != memo_) continue;
      std::copy(Memo, Memo + Memo_Size, memo_);
      slot->text = Memo;
      Memo = memo_;
      break;
    }
  }
  for (auto& slot : slots_) delete[] slot->text;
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
    slot->text_size = UnZipWith(slot->packed.get(), slot->text,
                                static_cast<std::uint16_t>(slot->packed_size), Dos2Win.data(), work,
                                slot->result);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->done = true;
    }
    slot_done_.notify_all();
  }
}

void SnippetFeed::Fill() {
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
      {
        std::lock_guard<std::mutex> lock(mutex_);
        s.done = false;
        queue_.push_back(&s);
      }
      work_ready_.notify_one();
    }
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
    s.text_size = UnZipWith(s.packed.get(), s.text, static_cast<std::uint16_t>(s.packed_size),
                            Dos2Win.data(), *own_work_, s.result);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    slot_done_.wait(lock, [&s] { return s.done; });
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
  PrepareUnpackedText();
  stuck_ = s.stuck;
  return std::move(s.added);
}

void SnippetFeed::Skip() {
  head_ = (head_ + 1) % slots_.size();
  --pending_;
  Fill();
}

}  // namespace tov
