#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "simd/decimal.h"
#include "machine.h"
#include "settings.h"
#include "skim_ahead.h"

namespace stackvm {

namespace {

// Raised inside the input stage when the pipeline stops under it.
struct stopped {};

// A byte buffer that keeps its storage from one use to the next and does not
// clear what is about to be written over.
class bytes {
 public:
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  const char* data() const { return buf_.get(); }

  // Room for k more bytes; commit says how far they were used.
  char* room(std::size_t k) {
    if (cap_ - size_ < k) grow(size_ + k);
    return buf_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - buf_.get()); }

  void append(const char* p, std::size_t k) {
    std::memcpy(room(k), p, k);
    size_ += k;
  }
  void push(char c) {
    *room(1) = c;
    ++size_;
  }

 private:
  void grow(std::size_t need) {
    std::size_t cap = std::max(need, 2 * cap_);
    std::unique_ptr<char[]> b(new char[cap]);
    if (size_ != 0) std::memcpy(b.get(), buf_.get(), size_);
    buf_ = std::move(b);
    cap_ = cap;
  }

  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// What ends the input early, carried in a chunk as data and raised only on
// the output stage's thread, after the chunk's lines.
struct memory_exhausted {};
using fault = std::variant<std::monostate, malformed_input, read_error, memory_exhausted>;

// The program of a block whose values span chunks, compiled once by the
// first worker that needs it and then only read. A worker that finds it
// being compiled compiles a copy of its own rather than wait.
class shared_program {
 public:
  explicit shared_program(std::string_view text) : text_(text) {}

  // The compiled program; scratch is the worker's, for reading the text and
  // for the copy.
  const compiled& get(block& scratch, compiled& copy) {
    if (ready_.load(std::memory_order_acquire)) return c_;
    std::unique_lock lock(compiling_, std::try_to_lock);
    if (!lock.owns_lock()) {
      build(scratch, copy);
      return copy;
    }
    if (!ready_.load(std::memory_order_relaxed)) {
      build(scratch, c_);
      ready_.store(true, std::memory_order_release);
    }
    return c_;
  }

 private:
  void build(block& scratch, compiled& into) const {
    scanner sc(text_);
    readprogram(sc, scratch);
    compile(scratch, into);
  }

  const std::string text_;
  std::mutex compiling_;
  std::atomic<bool> ready_{false};
  compiled c_;
};

// One block's share of a chunk, as text: its program and count when the
// block begins there, then its values in this chunk.
struct segment {
  // The program of a block whose values span chunks; one that begins and
  // ends in this chunk is compiled by its worker from the text here.
  std::shared_ptr<shared_program> shared;
  // What the offsets count from: the input's mapping, or null for the
  // chunk's own text.
  const char* base = nullptr;
  std::size_t begin = 0;   // the program, if any
  std::size_t values = 0;  // where the values begin
  std::size_t end = 0;
  std::size_t count = 0;  // how many values
  bool closes = false;    // the block's last values: its empty line follows
  // Or, when not 0, the segment holds this many whole blocks, each its
  // program, count and values, run as the single-threaded driver runs them.
  std::size_t blocks = 0;
};

struct chunk {
  std::uint64_t seq = 0;

  // Filled by the input stage.
  bytes text;
  std::vector<segment> segments;
  fault ending;        // what ends the input after this chunk's lines
  bool flush = false;  // the input stage waits for input once this is out

  // Filled by its worker: the lines, and a fault that cut them short.
  bytes out;
  fault failed;

  void reset() {
    text.clear();
    segments.clear();
    ending = {};
    flush = false;
    out.clear();
    failed = {};
  }

  const char* base_of(const segment& g) const { return g.base != nullptr ? g.base : text.data(); }
  std::string_view program_of(const segment& g) const { return {base_of(g) + g.begin, g.values - g.begin}; }
  std::string_view values_of(const segment& g) const { return {base_of(g) + g.values, g.end - g.values}; }
  // The first byte of the mapping it reads, or null for none.
  const char* mapped_from() const {
    return segments.empty() || segments.front().base == nullptr ? nullptr : segments.front().base + segments.front().begin;
  }
};

// The work queue and the reorder of finished chunks, pigz's way: chunks
// carry sequence numbers, and the writer takes them strictly in order. A
// fixed number of chunks circulates, which bounds what is in flight. Each of
// the three hand-overs has its own lock, so that the input stage, the
// workers and the writer do not queue behind one another; each notifies
// after unlocking, so that the thread it wakes finds the lock free.
class pipeline {
 public:
  // At most limit chunks will circulate; called before the input stage
  // starts.
  void set_limit(std::size_t limit) {
    {
      std::lock_guard lock(done_mu_);
      limit_ = limit;
      done_.assign(limit, nullptr);
    }
    std::lock_guard lock(free_mu_);
    most_ = limit;
  }

  // Puts k more chunks in circulation, within the limit.
  void circulate(std::size_t k) {
    {
      std::lock_guard lock(free_mu_);
      for (; k > 0 && chunks_.size() < most_; --k) {
        chunks_.push_back(std::make_unique<chunk>());
        free_.push_back(chunks_.back().get());
      }
    }
    free_changed_.notify_one();
  }

  // The input stage's side.

  // A chunk to fill, or null once stopped.
  chunk* take() {
    std::unique_lock lock(free_mu_);
    free_changed_.wait(lock, [&] { return stopping_free_ || !free_.empty(); });
    if (stopping_free_) return nullptr;
    chunk* c = free_.front();
    free_.pop_front();
    return c;
  }

  std::uint64_t dispatch(chunk* c) {
    c->seq = dispatched_;
    bool wake = false;
    {
      std::lock_guard lock(work_mu_);
      work_.push_back(c);  // first, as it may run out of memory
      queued_.store(work_.size(), std::memory_order_relaxed);
      wake = hand_over();
    }
    if (wake) work_changed_.notify_one();
    return dispatched_++;
  }

  // The chunk that ends the input could not be handed over: the writer is
  // to report exhausted memory after the chunks before.
  void lose() {
    std::lock_guard lock(done_mu_);
    lost_ = true;
  }

  // No chunk follows those dispatched.
  void finish() {
    {
      std::lock_guard lock(work_mu_);
      finished_work_ = true;
    }
    ended_.store(true, std::memory_order_relaxed);
    work_changed_.notify_all();
    {
      std::lock_guard lock(done_mu_);
      finished_ = true;
      total_ = dispatched_;
    }
    done_changed_.notify_all();
  }

  // Whether chunk seq has been written and flushed; raises stopped once
  // the pipeline stops.
  bool flushed(std::uint64_t seq) {
    std::lock_guard lock(done_mu_);
    if (stopping_done_) throw stopped{};
    return flushed_ > seq;
  }

  // A worker's side.

  // The next chunk to work on, or null when there will be none.
  //
  // Waking a sleeping thread costs tens of microseconds in a system call,
  // more than the input stage takes to cut a chunk. So one idle worker at a
  // time looks for work for a while before it sleeps, and the input stage
  // wakes a sleeper only when no one is looking; the worker that finds a
  // chunk wakes the next to look, paying for the wake-up itself.
  chunk* next_work() {
    std::unique_lock lock(work_mu_);
    bool mine = false;  // this worker is the one looking
    for (;;) {
      if (!work_.empty() && !stopping_) {
        chunk* c = work_.front();
        work_.pop_front();
        queued_.store(work_.size(), std::memory_order_relaxed);
        if (mine) looking_ = false;
        bool wake = hand_over();
        lock.unlock();
        if (wake) work_changed_.notify_one();
        return c;
      }
      if (stopping_ || finished_work_) {
        if (mine) looking_ = false;
        return nullptr;
      }
      if (!looking_ || mine) {
        looking_ = mine = true;
        lock.unlock();
        auto until = std::chrono::steady_clock::now() + look_for;
        // Yielding, not spinning, leaves the core to any thread that has
        // work, where there are more threads than cores.
        while (queued_.load(std::memory_order_relaxed) == 0 && !ended_.load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        lock.lock();
        if (!work_.empty() || stopping_ || finished_work_) continue;
        looking_ = mine = false;
      }
      ++sleeping_;
      work_changed_.wait(lock);
      --sleeping_;
      if (handed_) {
        handed_ = false;
        mine = true;
      }
    }
  }

  void done(chunk* c) {
    bool next = false;
    {
      std::lock_guard lock(done_mu_);
      done_[c->seq % limit_] = c;
      next = c->seq == written_;
    }
    if (next) done_changed_.notify_one();
  }

  // The writer's side.

  // The next chunk in input order once its worker is done, or null after
  // the last.
  chunk* next_done() {
    std::unique_lock lock(done_mu_);
    auto ready = [&] {
      chunk* c = done_[written_ % limit_];
      return c != nullptr && c->seq == written_;
    };
    done_changed_.wait(lock, [&] { return stopping_done_ || ready() || (finished_ && written_ == total_); });
    if (stopping_done_ || !ready()) return nullptr;
    chunk* c = done_[written_ % limit_];
    done_[written_ % limit_] = nullptr;
    ++written_;
    return c;
  }

  void flushed_up_to(std::uint64_t seq) {
    std::lock_guard lock(done_mu_);
    flushed_ = seq + 1;
  }

  void release(chunk* c) {
    c->reset();
    {
      std::lock_guard lock(free_mu_);
      free_.push_back(c);
    }
    free_changed_.notify_one();
  }

  bool lost() {
    std::lock_guard lock(done_mu_);
    return lost_;
  }

  void stop() {
    {
      std::lock_guard lock(free_mu_);
      stopping_free_ = true;
    }
    {
      std::lock_guard lock(work_mu_);
      stopping_ = true;
    }
    {
      std::lock_guard lock(done_mu_);
      stopping_done_ = true;
    }
    ended_.store(true, std::memory_order_relaxed);
    free_changed_.notify_all();
    work_changed_.notify_all();
    done_changed_.notify_all();
  }

 private:
  // Only the input stage counts what it dispatched.
  std::uint64_t dispatched_ = 0;

  // The chunks not in flight, the one that has waited longest first. Their
  // buffers are then the least likely to be in the caches of the cores that
  // last read them, where writing them means taking the lines back: through
  // a pipe, the input stage's copy into the text took 40% less time than
  // with the chunk freed last, and the whole run 10 to 15% less.
  std::mutex free_mu_;
  std::condition_variable free_changed_;
  std::vector<std::unique_ptr<chunk>> chunks_;
  std::size_t most_ = 0;
  std::deque<chunk*> free_;
  bool stopping_free_ = false;

  // The chunks for the workers, in input order.
  std::mutex work_mu_;
  std::condition_variable work_changed_;
  std::deque<chunk*> work_;
  std::atomic<std::size_t> queued_{0};  // work_.size(), to look at without the lock
  std::atomic<bool> ended_{false};      // finished_work_ or stopping_, likewise
  bool finished_work_ = false;
  bool stopping_ = false;
  bool looking_ = false;  // an idle worker looks for work, or is woken to
  bool handed_ = false;   // a sleeper is woken to look
  unsigned sleeping_ = 0;

  // Whether to wake a sleeper to look for work, no one else looking; it is
  // then the one looking, before it runs, so that no second wake-up follows.
  bool hand_over() {
    if (looking_ || sleeping_ == 0) return false;
    looking_ = handed_ = true;
    return true;
  }
  static constexpr std::chrono::microseconds look_for{100};

  // The chunks done and the writer's progress.
  std::mutex done_mu_;
  std::condition_variable done_changed_;
  std::size_t limit_ = 0;
  std::vector<chunk*> done_;  // finished chunks by sequence number, modulo limit_
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t total_ = 0;  // how many there are, once finished
  bool finished_ = false;
  bool lost_ = false;
  bool stopping_done_ = false;
};

// How far behind the writer the pages of a mapped input stay resident: a
// megabyte per worker, so that the resident set keeps within a few per
// worker, and 16 at most. Each release stops every CPU that runs a thread of
// stackvm to flush its TLB, which took the writer some 2 ms a call with
// fifteen workers: fewer calls keep it from holding up the chunks.
std::size_t mapped_slack(std::size_t workers) {
  return std::min<std::size_t>(16, std::max<std::size_t>(workers, 1)) << 20;
}

// Helper threads for the pass over values ahead. The input stage alone
// passes over values about four times as fast as a worker runs them, so
// from six workers on it sets the pace; a helper for every four workers,
// three at most, keeps it ahead (four measured slower on fifteen cores).
unsigned helpers_for(const settings& how) {
  if (how.pipeline.helpers >= 0) return static_cast<unsigned>(how.pipeline.helpers);
  return how.pipeline.jobs >= 6 ? std::min(3u, how.pipeline.jobs / 4) : 0;
}

// The pieces the helpers take: long enough that handing one over costs
// little beside its pass, short enough that the last one of a block, which
// the input stage passes over itself, does too.
constexpr std::size_t default_piece = std::size_t{128} << 10;

// Reads the input with the scanner, passing over programs, counts and values
// by its grammar and giving their text to chunks for the workers, which
// parse it again: offsets into a mapped input, or else a copy. Only text
// known to be well-formed goes into a chunk: anything else is read here,
// exactly, and a fault ends the input as data.
class input_stage {
 public:
  input_stage(pipeline& p, source& in, const settings& how)
      : p_(p),
        in_(in),
        sc_(in, how.sizes.read, [this] { before_read(); }, *how.implementation),
        budget_(how.pipeline.chunk != 0 ? how.pipeline.chunk : default_chunk),
        simd_(*how.implementation),
        helpers_(helpers_for(how)),
        piece_(how.pipeline.piece != 0 ? how.pipeline.piece : default_piece),
        block_piece_(how.pipeline.piece != 0 ? how.pipeline.piece : budget_) {}

  // As each chunk goes, hire starts another worker, and returns false once
  // no more will start.
  void hire_with(std::function<bool()> hire) { hire_ = std::move(hire); }

  void run() {
    // A mapped input is read in place: chunks refer to its bytes instead of
    // copying them.
    std::string_view mapped = sc_.map();
    if (!mapped.empty()) {
      base_ = mapped.data();
      base_size_ = mapped.size();
      // Without them, the input stage passes over every value itself.
      try {
        if (helpers_ > 0) ahead_.emplace(mapped, helpers_, simd_);
      } catch (const std::bad_alloc&) {
      }
      if (ahead_ && ahead_->idle()) ahead_.reset();
    }
    try {
      open();
      try {
        for (;;) {
          std::string_view program;
          std::int32_t n = 0;
          // A full chunk goes, which nothing else may see to: a run of
          // blocks without values, in a mapping, never reaches a buffer's end.
          if (room_ == 0) close(false);
          // Small blocks, the commonest, are passed over whole, a few at once.
          std::size_t small = std::min<std::size_t>(room_ > 16 ? room_ - 16 : 0, 32);
          std::size_t blocks = 0;
          std::size_t values = 0;
          if (ahead_ && small_runs_ >= 2 && take_blocks_ahead()) continue;
          int got = sc_.skim_small_blocks(small, program, blocks, values);
          if (got > 0) {
            add_whole_blocks(program.data(), sc_.position(), blocks, program.size() / 4 + blocks + values);
            ++small_runs_;
            continue;
          }
          // Pieces of blocks ahead of a block that is not small are of no use.
          small_runs_ = 0;
          if (chain_kind_ == pieces_of::blocks) drop_ahead();
          if (got < 0) got = sc_.skim_program(program, n);
          if (got == 0) break;  // QUIT
          std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
          if (got > 0) {
            if (whole_block(program, count)) continue;  // else count is what is left
          } else {
            // Not plainly in the buffer: read exactly, then written out plainly.
            take_blocks();
            const char* start = sc_.position();
            if (!readprogram(sc_, staging_)) break;
            n = sc_.integer();
            count = n > 0 ? static_cast<std::size_t>(n) : 0;
            begin_block(staging_, n, start);
          }
          cut_values(count);
        }
        take_blocks();
      } catch (const malformed_input& e) {
        ending(e);
      } catch (const read_error& e) {
        ending(e);
      } catch (const std::bad_alloc&) {
        ending(memory_exhausted{});
      }
      p_.dispatch(cur_);
    } catch (const stopped&) {
    } catch (const std::bad_alloc&) {
      p_.lose();
    }
    // What reads the input next, another FILE operand of -, finds it where
    // reads into the scanner's buffer would have left it, as with one thread.
    sc_.settle();
    ahead_.reset();
    p_.finish();
  }

 private:
  void open() {
    cur_ = p_.take();
    if (cur_ == nullptr) throw stopped{};
    room_ = budget_;
  }

  void charge(std::size_t k) { room_ -= std::min(room_, k); }

  // What ends the input, after the whole blocks passed over before it;
  // where even that takes more memory than there is, exhausted memory.
  template <class fault_kind>
  void ending(const fault_kind& e) {
    try {
      take_blocks();
      cur_->ending = e;
    } catch (const std::bad_alloc&) {
      cur_->ending = memory_exhausted{};
    }
  }

  // A value's share of the chunk: its parse and format, and a share of the
  // program's steps, so that a chunk of a long program holds fewer values;
  // but never fewer than sixteen full batches, as a batch costs every step
  // of the program however few lanes it has, and handing a chunk over costs
  // a worker's wake-up and, for a new block, a compile.
  std::size_t value_cost(std::size_t program_size) const {
    return std::min(1 + program_size / 64, std::max<std::size_t>(budget_ / (16 * max_width), 1));
  }

  // A block that lies plainly in the buffer with all its values and fits the
  // chunk joins the run of whole blocks there, to be copied in one piece;
  // else it opens a segment of its own with the values passed over, and
  // count becomes the number left to cut.
  bool whole_block(std::string_view program, std::size_t& count) {
    std::size_t need = program.size() / 4 + 1 + count * value_cost(program.size());
    if (need > room_ && room_ < budget_) close(false);
    std::string_view run;
    std::size_t k = 0;
    if (need <= room_ && count != 0) k = sc_.skim_integers(count, run);
    if (need <= room_ && k == count) {
      add_whole_blocks(program.data(), sc_.position(), 1, need);
      return true;
    }
    take_blocks();
    begin_block(program);
    if (k != 0) add_run(run, k);
    count -= k;
    return false;
  }

  void add_whole_blocks(const char* begin, const char* end, std::size_t blocks, std::size_t need) {
    if (blocks_ == 0) blocks_begin_ = begin;
    blocks_end_ = end;
    blocks_ += blocks;
    charge(need);
  }

  // Gives the chunk the run of whole blocks passed over, before the buffer
  // that holds it is read over or the chunk goes: in place in a mapping,
  // else a copy.
  void take_blocks() {
    if (blocks_ == 0) return;
    segment g;
    if (base_ != nullptr) {
      g.base = base_;
      g.begin = g.values = static_cast<std::size_t>(blocks_begin_ - base_);
      g.end = static_cast<std::size_t>(blocks_end_ - base_);
    } else {
      g.begin = g.values = cur_->text.size();
      cur_->text.append(blocks_begin_, static_cast<std::size_t>(blocks_end_ - blocks_begin_));
      g.end = cur_->text.size();
    }
    g.blocks = blocks_;
    cur_->segments.push_back(std::move(g));
    blocks_ = 0;
  }

  // Opens a segment at the end of what the chunk holds: in a mapping, where
  // the scanner stands.
  segment& add_segment() {
    segment g;
    g.base = base_;
    g.begin = g.values = g.end = base_ != nullptr ? here() : cur_->text.size();
    cur_->segments.push_back(std::move(g));
    return cur_->segments.back();
  }

  std::size_t here() const { return static_cast<std::size_t>(sc_.position() - base_); }

  // Hands the chunk to the workers and opens the next; a block whose values
  // go on continues in it.
  std::uint64_t close(bool flush) {
    take_blocks();
    if (open_block_) {
      segment& g = cur_->segments.back();
      if (!shared_) shared_ = std::make_shared<shared_program>(cur_->program_of(g));
      g.shared = shared_;
    }
    cur_->flush = flush;
    unflushed_ = !flush;
    std::uint64_t seq = p_.dispatch(cur_);
    cur_ = nullptr;
    if (hire_ && !hire_()) hire_ = nullptr;
    open();
    if (open_block_) add_segment().shared = shared_;
    return seq;
  }

  // Before the scanner reads: when the read may wait for input, everything
  // cut so far goes out, and the read blocks only once it is written, so
  // that a co-process has its answers and a failed write is told. Input
  // that arrives first ends the wait: the read does not block, and the
  // input stage goes on beside the writing instead of waiting for the
  // whole pipeline to drain.
  void before_read() {
    take_blocks();
    if (base_ != nullptr) {
      // The mapping is read to its end and what follows is copied: a block
      // still open goes on in a chunk of its own text.
      base_ = nullptr;
      drop_ahead();
      if (open_block_) close(false);
    }
    if (!in_.may_block()) return;
    if (!cur_->segments.empty() || unflushed_) {
      last_flush_ = close(true);
      awaiting_ = true;
    }
    if (!awaiting_) return;
    // The waits grow: a writer held up by a slow reader may take long, and
    // nothing depends on seeing the flush at once, as all that follows it is
    // the same wait for input, in the read. A stop is seen within 64 ms.
    for (int ms = 1; !p_.flushed(last_flush_); ms = std::min(2 * ms, 64)) {
      if (in_.await(ms)) return;
    }
    awaiting_ = false;
  }

  // Opens the block's segment, its text starting with the program and count.
  segment& open_segment(std::size_t program_size) {
    if (room_ == 0) close(false);
    shared_.reset();
    open_block_ = true;
    cost_ = value_cost(program_size);
    charge(program_size / 4 + 1);
    return add_segment();
  }

  void begin_block(std::string_view program) {
    segment& g = open_segment(program.size());
    if (base_ != nullptr) {
      g.begin = static_cast<std::size_t>(program.data() - base_);
      g.values = g.end = g.begin + program.size();
      return;
    }
    cur_->text.append(program.data(), program.size());
    g.values = g.end = cur_->text.size();
  }

  // A block read exactly from start; in a mapping its text is where it lies.
  void begin_block(const block& b, std::int32_t n, const char* start) {
    std::size_t size = 0;
    for (const std::string& w : b.program) size += w.size() + 1;
    segment& g = open_segment(size);
    if (base_ != nullptr) {
      g.begin = static_cast<std::size_t>(start - base_);
      g.values = g.end = here();
      return;
    }
    bytes& t = cur_->text;
    std::size_t operand = 0;
    for (const std::string& w : b.program) {
      t.append(w.data(), w.size());
      t.push(' ');
      if (w == "NUM") append_number(b.parametre[operand++]);
    }
    t.append("END ", 4);
    append_number(n);
    g.values = g.end = t.size();
  }

  void append_number(std::int64_t v) {
    bytes& t = cur_->text;
    char* p = t.room(24);
    p = std::to_chars(p, p + 23, v).ptr;
    *p++ = ' ';
    t.commit(p);
  }

  // The open segment's text now ends at end, with k more values.
  void extend(std::size_t end, std::size_t k) {
    segment& g = cur_->segments.back();
    g.end = end;
    g.count += k;
    charge(k * cost_);
  }

  void add_run(std::string_view run, std::size_t k) {
    if (base_ != nullptr) {
      extend(static_cast<std::size_t>(run.data() + run.size() - base_), k);
      return;
    }
    cur_->text.push(' ');
    cur_->text.append(run.data(), run.size());
    extend(cur_->text.size(), k);
  }

  std::size_t skim_in_place(std::size_t most) {
    std::string_view run;
    std::size_t k = sc_.skim_integers(most, run);
    if (k != 0) add_run(run, k);
    return k;
  }

  // The pass over values read into the buffer copies them into the chunk as
  // it goes: the copy's stores, into memory that the cores of other workers
  // last read, then wait beside the pass's work instead of in a copy after
  // it. Through a pipe, the two took 576-594 samples of the input stage
  // instead of 830-950 apart. The room asked for is what the values would
  // take at a generous sixteen bytes each; values spread wider take more
  // passes.
  std::size_t skim_copying(std::size_t most) {
    bytes& t = cur_->text;
    std::size_t room = std::min(sc_.buffered(), 16 * most + 64);
    char* to = t.room(room + 1);
    *to = ' ';
    std::string_view run;
    std::size_t k = sc_.skim_integers(most, run, to + 1, room);
    if (k == 0) return 0;
    t.commit(to + 1 + run.size());
    extend(t.size(), k);
    return k;
  }

  void cut_values(std::size_t left) {
    const char* const from = sc_.position();
    const std::size_t count = left;
    while (left > 0) {
      if (room_ == 0) close(false);
      if (ahead_ && take_ahead(left, from, count)) continue;
      std::size_t most = std::min(left, std::max<std::size_t>(room_ / cost_, 1));
      std::size_t k = base_ != nullptr ? skim_in_place(most) : skim_copying(most);
      if (k != 0) {
        left -= k;
        continue;
      }
      // Not plainly an integer, or not whole in the buffer: the exact path,
      // which may read, and so close the chunk, and may raise.
      std::int32_t v = sc_.integer();
      if (base_ != nullptr) {
        extend(here(), 1);
      } else {
        cur_->text.push(' ');
        append_number(v);
        extend(cur_->text.size(), 1);
      }
      --left;
    }
    cur_->segments.back().closes = true;
    open_block_ = false;
    // Pieces passed over past the block's end are of no use, and would be
    // read behind the input stage.
    drop_ahead();
  }

  // Takes the next piece the helpers passed over, while the block's values
  // from here, at the rate they came since from, go on for a few pieces
  // more; false leaves the values to the pass here. A piece holds no more
  // than a chunk's values, so that the chunks stay as fine; where that is
  // less than a quarter of a piece, the program is long enough that the
  // workers, not the pass, set the pace, and the pass stays here. A piece
  // that will not do, holding the block's end or an item that is not plain,
  // ends the chain, and the pass here goes on for a piece's length before a
  // new one starts, so that an input full of such items costs little.
  bool take_ahead(std::size_t& left, const char* from, std::size_t count) {
    const char* at = sc_.position();
    if (base_ == nullptr || at < resume_at_ || left == count || at == base_ + base_size_) return false;
    // The bytes the values left would take at the rate so far, fewer a little
    // so that the pieces seldom reach past the block.
    double rate = static_cast<double>(at - from) / static_cast<double>(count - left);
    double more = 0.875 * rate * static_cast<double>(left);
    if (!chained_ || at != chain_at_ || chain_kind_ != pieces_of::values) {
      drop_ahead();
      double chunk = rate * static_cast<double>(budget_ / cost_);
      if (chunk < static_cast<double>(piece_) / 4 || is_blank(*at)) return false;
      chain_piece_ = std::max<std::size_t>(std::min(piece_, static_cast<std::size_t>(chunk)), 1);
      if (more < 4.0 * static_cast<double>(chain_piece_)) return false;
      ahead_->restart(at, chain_piece_);
      chained_ = true;
      chain_kind_ = pieces_of::values;
      chain_at_ = at;
    }
    std::size_t rest = base_size_ - static_cast<std::size_t>(at - base_);
    ahead_->allow(at + static_cast<std::size_t>(std::min(more, static_cast<double>(rest))));
    if (!ahead_->has_next()) return false;
    piece p = ahead_->next();
    if (p.begin != at || p.count == 0 || p.count > left) {
      drop_ahead();
      resume_at_ = ahead_of(at);
      return false;
    }
    if (p.count * cost_ > room_ && room_ < budget_) close(false);
    sc_.pass_over(p.end, p.lines);
    add_run({at, static_cast<std::size_t>(p.end - at)}, p.count);
    left -= p.count;
    chain_at_ = p.end;
    if (!p.complete) {
      drop_ahead();
      resume_at_ = ahead_of(p.end);
    }
    return true;
  }

  // Takes the next piece of whole small blocks the helpers passed over,
  // starting a chain of them where there is none; false leaves the blocks
  // to the pass here. As with values, a piece that will not do ends the
  // chain for a piece's length, and a piece is no larger than a chunk.
  bool take_blocks_ahead() {
    const char* at = sc_.position();
    if (base_ == nullptr || at < resume_at_ || block_piece_ > budget_) return false;
    std::size_t rest = base_size_ - static_cast<std::size_t>(at - base_);
    if (!chained_ || at != chain_at_ || chain_kind_ != pieces_of::blocks) {
      drop_ahead();
      chain_piece_ = block_piece_;
      if (rest < 4 * chain_piece_) return false;
      ahead_->restart(at, chain_piece_, pieces_of::blocks);
      ahead_->allow(base_ + base_size_);
      chained_ = true;
      chain_kind_ = pieces_of::blocks;
      chain_at_ = at;
    }
    if (!ahead_->has_next()) return false;
    piece p = ahead_->next();
    std::size_t need = static_cast<std::size_t>(p.end - p.begin) / 4 + p.blocks + p.count;
    if (p.begin != at || p.blocks == 0 || need > budget_) {
      drop_ahead();
      resume_at_ = ahead_of(at);
      return false;
    }
    if (need > room_) close(false);
    add_whole_blocks(p.begin, p.end, p.blocks, need);
    sc_.pass_over(p.end, p.lines);
    chain_at_ = p.end;
    if (!p.complete) {
      drop_ahead();
      resume_at_ = ahead_of(p.end);
    }
    return true;
  }

  // A piece's length past p, within the mapping.
  const char* ahead_of(const char* p) const {
    return p + std::min(chain_piece_, base_size_ - static_cast<std::size_t>(p - base_));
  }

  // Ends the chain of pieces, once no helper reads them.
  void drop_ahead() {
    if (!chained_) return;
    ahead_->restart(nullptr);
    chained_ = false;
  }

  pipeline& p_;
  source& in_;
  std::function<bool()> hire_;
  scanner sc_;
  std::size_t budget_;
  const simd::implementation& simd_;
  unsigned helpers_;
  std::size_t piece_;
  chunk* cur_ = nullptr;
  std::size_t room_ = 0;
  block staging_;  // a program read item by item
  const char* base_ = nullptr;  // the input's mapping while the scanner reads it
  std::size_t base_size_ = 0;
  // The pieces passed over ahead, and where the next of them is to begin
  // while they are passed over; where the input stage is to try them again.
  std::optional<skim_ahead> ahead_;
  std::size_t chain_piece_ = 0;  // the pieces' size
  // And for blocks: a piece costs a chunk no more than its bytes, so one of
  // a chunk's bytes always fits, and smaller ones cost more in hand-overs
  // than they save.
  std::size_t block_piece_;
  bool chained_ = false;
  pieces_of chain_kind_ = pieces_of::values;
  // The passes over small blocks here in a row: a run of them is worth a
  // chain of pieces.
  int small_runs_ = 0;
  const char* chain_at_ = nullptr;
  const char* resume_at_ = nullptr;
  bool open_block_ = false;  // the last segment's block still has values to come
  std::size_t cost_ = 1;
  std::shared_ptr<shared_program> shared_;
  bool unflushed_ = false;  // chunks went out that no one has flushed
  bool awaiting_ = false;   // the chunk last_flush_ may not be written yet
  std::uint64_t last_flush_ = 0;
  // The whole blocks passed over and not yet copied: where they lie in the
  // scanner's buffer.
  std::size_t blocks_ = 0;
  const char* blocks_begin_ = nullptr;
  const char* blocks_end_ = nullptr;
};

// A worker's own state: its machine, and room to compile the blocks that
// begin in its chunks.
struct worker {
  explicit worker(const simd::implementation& s) : simd(s), format(s.format) { m.implementation = &s; }
  const simd::implementation& simd;
  format_fn format;
  machine m;
  block b;
  compiled scratch;
};

// Runs count values parsed from sc with p, appending their lines to out.
void run_values(scanner& sc, const compiled& p, std::size_t count, worker& w, bytes& out) {
  std::int32_t* a = w.m.inputs(p);
  for (std::size_t left = count; left > 0;) {
    std::size_t batch = std::min(p.width(), left);
    std::size_t parsed = 0;
    sc.buffered_integers(a, batch, parsed);
    while (parsed < batch) a[parsed++] = sc.integer();
    runprogram(p, w.m, batch);
    out.commit(format_lines(w.format, w.m.results(p), w.m.failures(), batch, out.room(batch * max_line)));
    left -= batch;
  }
}

void work(chunk& c, worker& w) {
  // The text was checked by the input stage's pass; the scanner reads it by
  // the same grammar.
  try {
    for (const segment& g : c.segments) {
      if (g.blocks != 0) {
        scanner sc(c.values_of(g), w.simd);
        for (std::size_t i = 0; i < g.blocks; ++i) {
          readprogram(sc, w.b);
          std::int32_t n = sc.integer();
          compile(w.b, w.scratch);
          if (n > 0) run_values(sc, w.scratch, static_cast<std::size_t>(n), w, c.out);
          c.out.push('\n');
        }
        continue;
      }
      if (g.count != 0) {
        const compiled* p = g.shared ? &g.shared->get(w.b, w.scratch) : nullptr;
        if (p == nullptr) {
          scanner text(c.program_of(g), w.simd);
          readprogram(text, w.b);
          compile(w.b, w.scratch);
          p = &w.scratch;
        }
        scanner sc(c.values_of(g), w.simd);
        run_values(sc, *p, g.count, w, c.out);
      }
      if (g.closes) c.out.push('\n');
    }
  } catch (const std::bad_alloc&) {
    c.failed = memory_exhausted{};
  } catch (const malformed_input& e) {
    try {
      c.failed = e;
    } catch (const std::bad_alloc&) {
      c.failed = memory_exhausted{};
    }
  }
}

// Raises a fault that a chunk carried, on the output stage's thread.
void raise(const fault& f) {
  std::visit(
      [](const auto& e) {
        using kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<kind, memory_exhausted>) {
          throw std::bad_alloc();
        } else if constexpr (!std::is_same_v<kind, std::monostate>) {
          throw e;
        }
      },
      f);
}

}  // namespace

bool run_pipeline(source& in, writer& out, const settings& how) {
  pipeline p;
  input_stage reading(p, in, how);
  std::vector<std::jthread> workers;
  std::jthread reader;
  // Declared last, so that it stops the pipeline before the threads are
  // joined, however this function is left.
  struct stopper {
    pipeline& p;
    ~stopper() { p.stop(); }
  } stop{p};

  const unsigned jobs = std::max(how.pipeline.jobs, 1u);
  // A few chunks per worker keep them all busy while the writer waits on the
  // oldest.
  p.set_limit(4 * jobs + 1);
  // A worker starts with each chunk handed over, up to as many as asked: a
  // short input runs on as many as it has chunks instead of paying for a
  // thread per CPU, whose start and exit took longer than the run. Where
  // the system cannot start as many threads as asked, say under a small
  // address-space limit, fewer serve. Called by the input stage once the
  // first runs.
  auto hire = [&]() {
    try {
      workers.emplace_back([&p, &simd = *how.implementation] {
        worker w(simd);
        while (chunk* c = p.next_work()) {
          work(*c, w);
          p.done(c);
        }
      });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (workers.size() == 1) {
      p.circulate(5);
    } else {
      try {
        p.circulate(4);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    // Once false, the input stage calls it no more.
    return workers.size() < jobs;
  };
  if (!hire() && workers.empty()) return false;
  reading.hire_with(hire);
  try {
    reader = std::jthread([&reading] { reading.run(); });
  } catch (const std::system_error&) {
    return false;
  }

  while (chunk* c = p.next_done()) {
    out.bytes(c->out.data(), c->out.size());
    raise(c->failed);
    raise(c->ending);
    if (c->flush) {
      out.flush();
      p.flushed_up_to(c->seq);
    }
    // The chunks before have gone, and those after read from where this
    // one's text begins.
    if (const char* from = c->mapped_from()) in.release_before(from, mapped_slack(jobs));
    p.release(c);
  }
  if (p.lost()) throw std::bad_alloc();
  return true;
}

}  // namespace stackvm
