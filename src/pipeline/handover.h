// The three hand-overs of the pipeline, pigz's way, each a small class with
// a lock of its own, so that the input stage, the workers and the writer
// do not queue behind one another: the free chunks to the input stage, the
// filled ones to the workers, and the worked ones, in input order, to the
// writer. Chunks carry sequence numbers; a fixed number of them
// circulates, which bounds what is in flight. Each notifies after
// unlocking, so that the thread it wakes finds the lock free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/chunk.h"

namespace stackvm {

// Raised inside the input stage when the pipeline stops under it.
struct stopped {};

// The chunks not in flight, the one that has waited longest first. Its
// buffers are then the least likely to be in the caches of the cores that
// last read them, where writing them means taking the lines back.
class free_chunks {
 public:
  // At most most chunks will circulate; called before the input stage
  // starts.
  void set_limit(std::size_t most);
  // Puts k more chunks in circulation, within the limit.
  void circulate(std::size_t k);
  // A chunk to fill, or null once stopped.
  chunk* take();
  // A chunk written out, emptied for the next use.
  void release(chunk* c);
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<chunk>> chunks_;
  std::size_t most_ = 0;
  std::deque<chunk*> free_;
  bool stopping_ = false;
};

// The chunks for the workers, in input order.
//
// Waking a sleeping thread costs tens of microseconds in a system call,
// more than the input stage takes to cut a chunk. So one idle worker at a
// time looks for work for a while before it sleeps, and the input stage
// wakes a sleeper only when no one is looking; the worker that finds a
// chunk wakes the next to look, paying for the wake-up itself.
class work_queue {
 public:
  void push(chunk* c);
  // The next chunk to work on, or null when there will be none.
  chunk* next();
  // No chunk follows those pushed.
  void finish();
  void stop();

 private:
  // Whether to wake a sleeper to look for work, no one else looking; it is
  // then the one looking, before it runs, so that no second wake-up follows.
  bool hand_over();

  // How long an idle worker looks for work before it sleeps.
  static constexpr std::chrono::microseconds look_for{100};

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<chunk*> work_;
  std::atomic<std::size_t> queued_{0};  // work_.size(), to look at without the lock
  std::atomic<bool> ended_{false};      // finished_ or stopping_, likewise
  bool finished_ = false;
  bool stopping_ = false;
  bool looking_ = false;  // an idle worker looks for work, or is woken to
  bool handed_ = false;   // a sleeper is woken to look
  unsigned sleeping_ = 0;
};

// The worked chunks, put back in input order by their sequence numbers for
// the writer, and the writer's progress, which the input stage waits on
// before it waits for input.
class reorder_buffer {
 public:
  // At most limit chunks are in flight; called before any is done.
  void set_limit(std::size_t limit);
  // A worker's chunk, done.
  void done(chunk* c);
  // The next chunk in input order once its worker is done, or null after
  // the last.
  chunk* next();
  // The writer flushed the lines of every chunk up to seq.
  void flushed_up_to(std::uint64_t seq);
  // Whether chunk seq has been written and flushed; raises stopped once
  // the pipeline stops.
  bool flushed(std::uint64_t seq);
  // No chunk follows the first total.
  void finish(std::uint64_t total);
  // The chunk that ends the input could not be handed over: the writer is
  // to report exhausted memory after the chunks before.
  void lose();
  bool lost();
  void stop();

 private:
  bool ready() const;

  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t limit_ = 0;
  std::vector<chunk*> done_;  // finished chunks by sequence number, modulo limit_
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t total_ = 0;  // how many there are, once finished
  bool finished_ = false;
  bool lost_ = false;
  bool stopping_ = false;
};

// The three of one run of the pipeline, and the count of chunks the input
// stage hands over, which numbers them.
class handovers {
 public:
  // At most limit chunks will circulate.
  void set_limit(std::size_t limit) {
    done.set_limit(limit);
    free.set_limit(limit);
  }

  // Numbers c and hands it to the workers; the input stage's side.
  std::uint64_t dispatch(chunk* c) {
    c->seq = dispatched_;
    work.push(c);  // first, as it may run out of memory
    return dispatched_++;
  }

  // No chunk follows those dispatched.
  void finish() {
    work.finish();
    done.finish(dispatched_);
  }

  void stop() {
    free.stop();
    work.stop();
    done.stop();
  }

  free_chunks free;
  work_queue work;
  reorder_buffer done;

 private:
  std::uint64_t dispatched_ = 0;  // only the input stage counts them
};

}  // namespace stackvm
