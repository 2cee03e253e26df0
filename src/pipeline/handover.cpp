#include "pipeline/handover.h"

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <variant>

namespace stackvm {

namespace {

// Room for the segments most chunks have: a run of whole blocks and a
// block's share, or a few blocks of their own.
constexpr std::size_t segments_per_chunk = 8;

// What memory_to_spare asks to be left.
constexpr std::size_t spare_memory = std::size_t{2} << 20;

}  // namespace

bool memory_to_spare(std::size_t more) {
  // Asked for and given back at once, through a pointer the compiler may
  // not see through, as it may drop an allocation that nothing uses.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void* p = more <= SIZE_MAX - spare_memory ? allocate(spare_memory + more) : nullptr;
  std::free(p);
  return p != nullptr;
}

void free_chunks::set_limit(std::size_t most) {
  std::lock_guard lock(mu_);
  most_ = most;
  chunks_.reserve(most);
  free_.reserve(most);
}

std::size_t free_chunks::circulate(std::size_t k, std::size_t lines) {
  std::size_t added = 0;
  {
    std::lock_guard lock(mu_);
    // Asked once for them all where memory is plenty, not once for each:
    // asking for each of the 61 chunks of 15 workers took the input stage
    // 0.45 ms while it hired them, as much again as making the chunks.
    // Where it is short, asked for each, so that making them stops while
    // what the others may need is still left.
    const bool plenty = lines <= SIZE_MAX / (k + 1) && memory_to_spare(k * lines);
    try {
      for (; added < k && chunks_.size() < most_; ++added) {
        auto c = std::make_unique<chunk>();
        c->lines.room(lines);
        c->segments.reserve(segments_per_chunk);
        if (!plenty && !memory_to_spare()) break;
        free_.push_back(c.get());
        chunks_.push_back(std::move(c));
      }
    } catch (const std::bad_alloc&) {
    }
  }
  changed_.notify_one();
  return added;
}

std::size_t free_chunks::circulating() {
  std::lock_guard lock(mu_);
  return chunks_.size();
}

bool free_chunks::discard(chunk* c) {
  std::lock_guard lock(mu_);
  if (chunks_.size() <= 1) return false;
  std::erase_if(chunks_, [c](const std::unique_ptr<chunk>& each) { return each.get() == c; });
  return true;
}

void free_chunks::shrink(std::size_t k) {
  std::lock_guard lock(mu_);
  to_drop_ += k;
  // Those free now go at once; the rest as they come back.
  while (to_drop_ != 0 && chunks_.size() > 1 && !free_.empty()) {
    chunk* c = free_.pop_back();
    std::erase_if(chunks_, [c](const std::unique_ptr<chunk>& each) { return each.get() == c; });
    --to_drop_;
  }
}

chunk* free_chunks::take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
  if (stopping_) return nullptr;
  return free_.pop_front();
}

void free_chunks::release(chunk* c) {
  c->reset();
  {
    std::lock_guard lock(mu_);
    if (to_drop_ != 0 && chunks_.size() > 1) {
      --to_drop_;
      std::erase_if(chunks_, [c](const std::unique_ptr<chunk>& each) { return each.get() == c; });
      return;
    }
    free_.push_back(c);
  }
  changed_.notify_one();
}

void free_chunks::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void work_queue::push(chunk* c) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    work_.push_back(c);
    queued_.store(work_.size(), std::memory_order_relaxed);
    wake = hand_over(0);  // the input stage wakes a sleeper only where no one looks
  }
  if (wake) changed_.notify_one();
}

void work_queue::hand_back(chunk* c) {
  {
    std::lock_guard lock(mu_);
    work_.push_front(c);
    queued_.store(work_.size(), std::memory_order_relaxed);
  }
  changed_.notify_one();
}

chunk* work_queue::next() {
  std::unique_lock lock(mu_);
  bool mine = false;  // this worker is the one looking
  bool woke = false;  // another, for the chunks after the one this takes
  for (;;) {
    if (!work_.empty() && !stopping_) {
      if (mine) --looking_;
      mine = false;
      // Another is woken before this one takes its chunk: the one woken may
      // be put on this one's core and run first, and a chunk taken meanwhile
      // by a thread that waits for its core again held up the writer for
      // up to a time slice while later chunks went past it.
      if (!woke && hand_over(work_.size() - 1)) {
        woke = true;
        lock.unlock();
        changed_.notify_one();
        lock.lock();
        continue;
      }
      chunk* c = work_.pop_front();
      queued_.store(work_.size(), std::memory_order_relaxed);
      return c;
    }
    // The chunk it woke another for went to a third: whatever it finds
    // next comes with a wake-up of its own.
    woke = false;
    if (stopping_ || finished_) {
      if (mine) --looking_;
      return nullptr;
    }
    if (looking_ == 0 || mine) {
      if (!mine) ++looking_;
      mine = true;
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + look_for;
      // Yielding, not spinning, leaves the core to any thread that has
      // work, where there are more threads than cores.
      while (queued_.load(std::memory_order_relaxed) == 0 && !ended_.load(std::memory_order_relaxed) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      if (!work_.empty() || stopping_ || finished_) continue;
      --looking_;
      mine = false;
    }
    ++sleeping_;
    changed_.wait(lock);
    --sleeping_;
    if (handed_ != 0) {
      --handed_;
      mine = true;
    }
  }
}

void work_queue::finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  ended_.store(true, std::memory_order_relaxed);
  changed_.notify_all();
}

void work_queue::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ended_.store(true, std::memory_order_relaxed);
  changed_.notify_all();
}

bool work_queue::hand_over(std::size_t left) {
  if (sleeping_ <= handed_) return false;  // every sleeper is woken already
  if (looking_ != 0 && left <= looking_) return false;
  ++looking_;
  ++handed_;
  return true;
}

void reorder_buffer::set_limit(std::size_t limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
  done_.assign(limit, nullptr);
}

bool reorder_buffer::ready() const {
  chunk* c = done_[written_ % limit_];
  return c != nullptr && c->seq == written_;
}

bool reorder_buffer::ready_for_worker() const {
  if (writing_ || stopping_ || write_failure_ || !ready()) return false;
  const chunk* c = done_[written_ % limit_];
  // What ends the input is raised on the writer's thread, and a flush lets
  // the input stage go on, which waits for it there.
  return !c->flush && std::holds_alternative<std::monostate>(c->run_fault) &&
         std::holds_alternative<std::monostate>(c->read_fault);
}

chunk* reorder_buffer::take_next() {
  chunk* c = done_[written_ % limit_];
  done_[written_ % limit_] = nullptr;
  ++written_;
  writing_ = true;
  return c;
}

chunk* reorder_buffer::done(chunk* c) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    done_[c->seq % limit_] = c;
    if (ready_for_worker()) return take_next();
    wake = writer_may_go();  // a chunk only the writer's thread writes, say
  }
  if (wake) changed_.notify_one();
  return nullptr;
}

chunk* reorder_buffer::write_next() {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    if (ready_for_worker()) return take_next();
    wake = writer_may_go();
  }
  if (wake) changed_.notify_one();
  return nullptr;
}

void reorder_buffer::write_failed(std::exception_ptr e) {
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    write_failure_ = e;
  }
  changed_.notify_one();
}

bool reorder_buffer::over() const { return stopping_ || (finished_ && written_ == total_); }

bool reorder_buffer::writer_may_go() const {
  return write_failure_ || (!writing_ && (over() || ready() || workers_gone_));
}

chunk* reorder_buffer::next(bool& no_workers) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return writer_may_go(); });
  if (write_failure_) std::rethrow_exception(write_failure_);
  no_workers = !ready() && !over();
  if (!ready()) return nullptr;
  return take_next();
}

void reorder_buffer::wrote() {
  std::lock_guard lock(mu_);
  writing_ = false;
}

bool reorder_buffer::write_directly(std::uint64_t seq) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !writing_ || write_failure_; });
  if (write_failure_) std::rethrow_exception(write_failure_);
  if (seq != written_) return false;
  ++written_;
  writing_ = true;
  return true;
}

void reorder_buffer::workers_gone() {
  {
    std::lock_guard lock(mu_);
    workers_gone_ = true;
  }
  changed_.notify_all();
}

void reorder_buffer::flushed_up_to(std::uint64_t seq) {
  std::lock_guard lock(mu_);
  flushed_ = seq + 1;
}

bool reorder_buffer::flushed(std::uint64_t seq) {
  std::lock_guard lock(mu_);
  if (stopping_) throw stopped{};
  return flushed_ > seq;
}

void reorder_buffer::finish(std::uint64_t total) {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    total_ = total;
  }
  changed_.notify_all();
}

void reorder_buffer::lose() {
  std::lock_guard lock(mu_);
  lost_ = true;
}

bool reorder_buffer::lost() {
  std::lock_guard lock(mu_);
  return lost_;
}

void reorder_buffer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace stackvm
