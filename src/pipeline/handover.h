// The three hand-overs of the pipeline, pigz's way, each a small class with
// a lock of its own, so that the input stage, the workers and the writer
// do not queue behind one another: the free chunks to the input stage, the
// filled ones to the workers, and the worked ones, in input order, to
// whichever thread writes them. Chunks carry sequence numbers; a fixed
// number of them circulates, which bounds what is in flight. Each notifies
// after unlocking, so that the thread it wakes finds the lock free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/chunk.h"

namespace stackvm {

// Raised inside the input stage when the pipeline stops under it.
struct stopped {};

// Whether memory is left beside what the pipeline has taken: the room the
// input stage, the writer and the workers running may still need for what
// the input asks of them. Taking room for one more chunk or worker stops
// short of that, so that those already running go on; more asks for that
// much besides, for what is about to be taken.
bool memory_to_spare(std::size_t more = 0);

// A queue of chunks with room for all that may circulate, taken once, so
// that handing them around allocates nothing.
class chunk_ring {
 public:
  void reserve(std::size_t most) { slots_.assign(most, nullptr); }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  chunk* front() const { return slots_[head_]; }
  void push_back(chunk* c) { slots_[(head_ + size_++) % slots_.size()] = c; }
  void push_front(chunk* c) {
    head_ = (head_ + slots_.size() - 1) % slots_.size();
    slots_[head_] = c;
    ++size_;
  }
  chunk* pop_front() {
    chunk* c = slots_[head_];
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return c;
  }
  chunk* pop_back() { return slots_[(head_ + --size_) % slots_.size()]; }

 private:
  std::vector<chunk*> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The chunks not in flight, the one that has waited longest first. Its
// buffers are then the least likely to be in the caches of the cores that
// last read them, where writing them means taking the lines back.
class free_chunks {
 public:
  // At most most chunks will circulate; called before the input stage
  // starts.
  void set_limit(std::size_t most);
  // Puts up to k more chunks in circulation, within the limit, each with
  // room taken for its lines; returns how many there was memory for.
  std::size_t circulate(std::size_t k, std::size_t lines);
  // Takes c, which the caller holds, out of circulation; false, keeping
  // it, where it is the last.
  bool discard(chunk* c);
  // Takes k chunks out of circulation as they are released, so that what
  // they hold goes back; one always stays.
  void shrink(std::size_t k);
  std::size_t circulating();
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
  chunk_ring free_;
  std::size_t to_drop_ = 0;
  bool stopping_ = false;
};

// The chunks for the workers, in input order.
//
// Waking a sleeping thread costs tens of microseconds in a system call,
// more than the input stage takes to cut a chunk. So one idle worker at a
// time looks for work for a while before it sleeps, and the input stage
// wakes a sleeper only when no one is looking; the worker that finds a
// chunk wakes the next to look, paying for the wake-up itself. A sleeper
// takes far longer to run than its wake-up costs, so where more chunks are
// queued than workers look for them, each worker about to take one wakes
// another first: woken one at a time, the workers came back to a burst of
// chunks at one a wake-up while the chunks waited.
class work_queue {
 public:
  // At most most chunks are queued; called before any is.
  void set_limit(std::size_t most) { work_.reserve(most); }
  void push(chunk* c);
  // A chunk a worker could not run, first in line again.
  void hand_back(chunk* c);
  // The next chunk to work on, or null when there will be none.
  chunk* next();
  // No chunk follows those pushed.
  void finish();
  void stop();

 private:
  // Whether to wake a sleeper to look for work: no one else looking, or
  // more of the left chunks, those queued for others than the worker that
  // calls, than workers looking. It is then one of those looking, before it
  // runs, so that no second wake-up follows for the same chunk.
  bool hand_over(std::size_t left);

  // How long an idle worker looks for work before it sleeps.
  static constexpr std::chrono::microseconds look_for{100};

  std::mutex mu_;
  std::condition_variable changed_;
  chunk_ring work_;
  std::atomic<std::size_t> queued_{0};  // work_.size(), to look at without the lock
  std::atomic<bool> ended_{false};      // finished_ or stopping_, likewise
  bool finished_ = false;
  bool stopping_ = false;
  unsigned looking_ = 0;  // idle workers that look for work, or are woken to
  unsigned handed_ = 0;   // sleepers woken to look that have yet to run
  unsigned sleeping_ = 0;
};

// The worked chunks, put back in input order by their sequence numbers,
// and the writing of them, which the input stage waits on before it waits
// for input.
//
// Chunks are written one at a time and in order, but not always by the
// writer's thread: the worker that finishes the next chunk to write writes
// it itself, and those done after it, where none of them ends the input or
// asks for a flush. Woken for each, the writer's thread took up to a
// millisecond to get a core back on a busy machine, while the chunks behind
// it waited and the input stage, out of free chunks, stopped. Whichever
// thread writes holds the output; the others leave their chunks here.
class reorder_buffer {
 public:
  // At most limit chunks are in flight; called before any is done.
  void set_limit(std::size_t limit);
  // A worker's chunk, done. Where the next to write is done and the output
  // free, the worker is to write that one, holding the output: it is
  // returned, else null.
  chunk* done(chunk* c);
  // The holder of the output wrote a chunk: the next to write where it may
  // write that too, else null, and the output goes back.
  chunk* write_next();
  // A worker's write failed: the output goes back, and the writer's thread
  // raises e.
  void write_failed(std::exception_ptr e);
  // The writer's thread: the next chunk in input order once its worker is
  // done, with the output, or null after the last; or null with no_workers
  // set, where none is left to do it.
  chunk* next(bool& no_workers);
  // The writer's thread gives the output back.
  void wrote();
  // The writer's thread is to write chunk seq straight into the output, as
  // it runs it: true, with the output, where seq is the next to write; else
  // false.
  bool write_directly(std::uint64_t seq);
  // Every worker has left.
  void workers_gone();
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
  // The next chunk to write is done, and a worker may write it.
  bool ready_for_worker() const;
  chunk* take_next();
  // Every chunk is written, or the pipeline stops.
  bool over() const;
  // The writer's thread has something to do: a failure to raise, or, with
  // the output free, a chunk to write or the end.
  bool writer_may_go() const;

  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t limit_ = 0;
  std::vector<chunk*> done_;  // finished chunks by sequence number, modulo limit_
  std::uint64_t written_ = 0;  // the next to write: those before are taken to be written
  std::uint64_t flushed_ = 0;
  std::uint64_t total_ = 0;  // how many there are, once finished
  bool writing_ = false;     // some thread holds the output
  std::exception_ptr write_failure_;
  bool finished_ = false;
  bool lost_ = false;
  bool stopping_ = false;
  bool workers_gone_ = false;
};

// Where the writer has got to in a mapped input, for the workers to give
// the pages behind it back between their chunks. Given back on the
// writer's thread, a release of many megabytes took it most of a
// millisecond, four times over a 64 MB input, while every chunk waited to
// be written.
class pages_behind {
 public:
  // The writer's side: no chunk reads before p any more.
  void passed(const char* p) { passed_.store(p, std::memory_order_release); }
  // Where the writer has got to, after the reads of the chunks it took
  // before it got there; null before the first.
  const char* behind() const { return passed_.load(std::memory_order_acquire); }

 private:
  std::atomic<const char*> passed_{nullptr};
};

// The three of one run of the pipeline, and the count of chunks the input
// stage hands over, which numbers them.
class handovers {
 public:
  // At most limit chunks will circulate.
  void set_limit(std::size_t limit) {
    done.set_limit(limit);
    work.set_limit(limit);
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

  // A worker starts, or leaves; the writer learns when the last has left.
  void hired() { workers_.fetch_add(1, std::memory_order_relaxed); }
  void left() {
    if (workers_.fetch_sub(1, std::memory_order_acq_rel) == 1) done.workers_gone();
  }

  // Some thread ran out of memory: no more workers start, and chunks give
  // their buffers back as they are written.
  void run_short() { short_.store(true, std::memory_order_relaxed); }
  bool short_of_memory() const { return short_.load(std::memory_order_relaxed); }

  free_chunks free;
  work_queue work;
  reorder_buffer done;

 private:
  std::uint64_t dispatched_ = 0;  // only the input stage counts them
  std::atomic<unsigned> workers_{0};
  std::atomic<bool> short_{false};
};

}  // namespace stackvm
