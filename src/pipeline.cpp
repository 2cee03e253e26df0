#include "pipeline.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "decimal.h"
#include "execute.h"
#include "machine.h"

namespace stackvm {

namespace {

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

// The values of one block that a chunk holds, as text.
struct segment {
  // A block that begins in the chunk: its words and operands there, which
  // the worker compiles.
  std::size_t words = 0;
  std::size_t operands = 0;
  // A block whose values span chunks is compiled once, by the input stage,
  // and shared by them all.
  std::shared_ptr<const compiled> shared;
  std::size_t begin = 0;  // the values' text, as offsets into the chunk's text
  std::size_t end = 0;
  std::size_t values = 0;
  bool closes = false;  // the block's last values: its empty line follows
};

struct chunk {
  std::uint64_t seq = 0;

  // Filled by the input stage.
  const char* base = nullptr;  // the whole input, when it is held in memory
  bytes text;                  // else a copy of the values' text
  // The programs of the blocks that begin here, back to back: each word's
  // end in words, and the NUM operands.
  bytes words;
  std::vector<std::size_t> word_ends;
  std::vector<std::int64_t> operands;
  std::vector<segment> segments;
  fault ending;        // what ends the input after this chunk's lines
  bool flush = false;  // the input stage waits for input once this is out

  // Filled by its worker: the lines, and a fault that cut them short.
  bytes out;
  fault failed;

  void reset() {
    text.clear();
    words.clear();
    word_ends.clear();
    operands.clear();
    segments.clear();
    ending = {};
    flush = false;
    out.clear();
    failed = {};
  }
  const char* values_text() const { return base != nullptr ? base : text.data(); }

  void add_program(const block& b) {
    for (const std::string& w : b.program) {
      words.append(w.data(), w.size());
      word_ends.push_back(words.size());
    }
    operands.insert(operands.end(), b.parametre.begin(), b.parametre.end());
  }

  // The program of segment k into b, reusing b's storage.
  void load_program(std::size_t k, block& b) const {
    std::size_t first_word = k == 0 ? 0 : segments[k - 1].words;
    std::size_t first_operand = k == 0 ? 0 : segments[k - 1].operands;
    const segment& g = segments[k];
    b.program.resize(g.words - first_word);
    std::size_t at = first_word == 0 ? 0 : word_ends[first_word - 1];
    for (std::size_t i = first_word; i < g.words; ++i) {
      b.program[i - first_word].assign(words.data() + at, word_ends[i] - at);
      at = word_ends[i];
    }
    b.parametre.assign(operands.begin() + static_cast<std::ptrdiff_t>(first_operand),
                       operands.begin() + static_cast<std::ptrdiff_t>(g.operands));
  }
};

// The work queue and the reorder of finished chunks, pigz's way: chunks
// carry sequence numbers, and the writer takes them strictly in order. A
// fixed number of chunks circulates, which bounds what is in flight.
class pipeline {
 public:
  // Puts limit chunks in circulation, which bounds what is in flight; called
  // once the workers run, before the input stage starts.
  void set_limit(std::size_t limit) {
    std::lock_guard lock(mu_);
    limit_ = limit;
    done_.assign(limit, nullptr);
    while (chunks_.size() < limit) {
      chunks_.push_back(std::make_unique<chunk>());
      free_.push_back(chunks_.back().get());
    }
  }

  // A chunk for the input stage to fill, or null once stopped.
  chunk* take() {
    std::unique_lock lock(mu_);
    free_changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
    if (stopping_) return nullptr;
    chunk* c = free_.back();
    free_.pop_back();
    return c;
  }

  std::uint64_t dispatch(chunk* c) {
    std::lock_guard lock(mu_);
    c->seq = dispatched_++;
    work_.push_back(c);
    work_changed_.notify_one();
    return c->seq;
  }

  // No chunk follows those dispatched.
  void finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    done_changed_.notify_all();
    work_changed_.notify_all();
  }

  // Waits until chunk seq has been written and flushed; false once stopped.
  bool wait_flushed(std::uint64_t seq) {
    std::unique_lock lock(mu_);
    flushed_changed_.wait(lock, [&] { return stopping_ || flushed_ > seq; });
    return !stopping_;
  }

  // The next chunk for a worker, or null when there will be none.
  chunk* next_work() {
    std::unique_lock lock(mu_);
    work_changed_.wait(lock, [&] { return stopping_ || finished_ || !work_.empty(); });
    if (stopping_ || work_.empty()) return nullptr;
    chunk* c = work_.front();
    work_.pop_front();
    return c;
  }

  void done(chunk* c) {
    std::lock_guard lock(mu_);
    done_[c->seq % limit_] = c;
    if (c->seq == written_) done_changed_.notify_one();
  }

  // The next chunk in input order once its worker is done, or null after
  // the last.
  chunk* next_done() {
    std::unique_lock lock(mu_);
    auto ready = [&] {
      chunk* c = done_[written_ % limit_];
      return c != nullptr && c->seq == written_;
    };
    done_changed_.wait(lock, [&] { return stopping_ || ready() || (finished_ && written_ == dispatched_); });
    if (stopping_ || !ready()) return nullptr;
    chunk* c = done_[written_ % limit_];
    done_[written_ % limit_] = nullptr;
    ++written_;
    return c;
  }

  void flushed(std::uint64_t seq) {
    std::lock_guard lock(mu_);
    flushed_ = seq + 1;
    flushed_changed_.notify_all();
  }

  void release(chunk* c) {
    c->reset();
    std::lock_guard lock(mu_);
    free_.push_back(c);
    free_changed_.notify_one();
  }

  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    free_changed_.notify_all();
    work_changed_.notify_all();
    done_changed_.notify_all();
    flushed_changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_changed_;
  std::condition_variable work_changed_;
  std::condition_variable done_changed_;
  std::condition_variable flushed_changed_;
  std::size_t limit_ = 0;
  std::vector<std::unique_ptr<chunk>> chunks_;
  std::vector<chunk*> free_;
  std::deque<chunk*> work_;
  std::vector<chunk*> done_;  // finished chunks by sequence number, modulo limit_
  std::uint64_t dispatched_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  bool finished_ = false;
  bool stopping_ = false;
};

// Raised inside the input stage when the pipeline stops under it.
struct stopped {};

// Reads programs and counts itself, with the scanner, and passes over the
// values by the scanner's own grammar, cutting them into chunks for the
// workers. Only values known to be well-formed go into a chunk; anything
// else is read here, exactly, and a fault ends the input as data.
class input_stage {
 public:
  input_stage(pipeline& p, source& in, const settings& how)
      : p_(p),
        in_(in),
        sc_(in, how.sizes.read, [this] { before_read(); }, how.variant),
        budget_(how.chunk != 0 ? how.chunk : default_chunk) {}

  void run() {
    try {
      open();
      try {
        while (readprogram(sc_, staging_)) {
          staging_.n = sc_.integer();
          cut_block();
        }
      } catch (const malformed_input& e) {
        cur_->ending = e;
      } catch (const read_error& e) {
        cur_->ending = e;
      } catch (const std::bad_alloc&) {
        cur_->ending = memory_exhausted{};
      }
      p_.dispatch(cur_);
    } catch (const stopped&) {
    }
    p_.finish();
  }

 private:
  void open() {
    cur_ = p_.take();
    if (cur_ == nullptr) throw stopped{};
    cur_->base = sc_.in_memory() ? base_ : nullptr;
    room_ = budget_;
  }

  void charge(std::size_t k) { room_ -= std::min(room_, k); }

  // Hands the chunk to the workers and opens the next; a block whose values
  // go on continues in it.
  std::uint64_t close(bool flush) {
    if (open_block_) {
      segment& g = cur_->segments.back();
      if (!shared_) {
        auto c = std::make_shared<compiled>();
        compile(staging_, *c);
        shared_ = std::move(c);
      }
      g.shared = shared_;
    }
    cur_->flush = flush;
    unflushed_ = !flush;
    chunk* full = cur_;
    cur_ = nullptr;
    std::uint64_t seq = p_.dispatch(full);
    open();
    if (open_block_) cur_->segments.push_back({0, 0, shared_});
    return seq;
  }

  // Before the scanner reads: when the read may wait for input, everything
  // cut so far is written out first, so that a co-process is answered.
  void before_read() {
    if (!in_.may_block()) return;
    if (cur_->segments.empty() && !unflushed_) return;
    if (!p_.wait_flushed(close(true))) throw stopped{};
  }

  void cut_block() {
    if (room_ == 0) close(false);
    const block& b = staging_;  // kept until the next block is read
    cur_->add_program(b);
    cur_->segments.push_back({cur_->word_ends.size(), cur_->operands.size(), nullptr});
    shared_.reset();
    open_block_ = true;
    // A value costs its parse and format, and a share of the program's
    // steps, so that a chunk of a long program holds fewer of them; but
    // never fewer than a full batch, as a batch costs every step of the
    // program however few lanes it has.
    cost_ = std::min(1 + b.program.size() / 16, std::max<std::size_t>(budget_ / max_width, 1));
    charge(b.program.size() + 1);
    for (std::size_t left = b.n > 0 ? static_cast<std::size_t>(b.n) : 0; left > 0;) {
      if (room_ == 0) close(false);
      std::string_view run;
      std::size_t k = sc_.skim_integers(std::min(left, std::max<std::size_t>(room_ / cost_, 1)), run);
      if (k != 0) {
        add_run(run, k);
        left -= k;
        continue;
      }
      // Not plainly an integer, or not whole in the buffer: the exact path,
      // which may read and may raise.
      const char* before = sc_.position();
      std::int32_t v = sc_.integer();
      add_value(v, before);
      --left;
    }
    cur_->segments.back().closes = true;
    open_block_ = false;
  }

  void add_run(std::string_view run, std::size_t k) {
    segment& g = cur_->segments.back();
    if (sc_.in_memory()) {
      if (g.values == 0) g.begin = static_cast<std::size_t>(run.data() - base_);
      g.end = static_cast<std::size_t>(run.data() + run.size() - base_);
    } else {
      bytes& t = cur_->text;
      if (g.values == 0) g.begin = t.size();
      t.push(' ');
      t.append(run.data(), run.size());
      g.end = t.size();
    }
    g.values += k;
    charge(k * cost_);
  }

  void add_value(std::int32_t v, const char* before) {
    segment& g = cur_->segments.back();
    if (sc_.in_memory()) {
      if (g.values == 0) g.begin = static_cast<std::size_t>(before - base_);
      g.end = static_cast<std::size_t>(sc_.position() - base_);
    } else {
      bytes& t = cur_->text;
      if (g.values == 0) g.begin = t.size();
      t.push(' ');
      char* p = t.room(max_line);
      t.commit(std::to_chars(p, p + max_line, v).ptr);
      g.end = t.size();
    }
    ++g.values;
    charge(cost_);
  }

  pipeline& p_;
  source& in_;
  scanner sc_;
  const char* base_ = nullptr;  // the input, when the scanner holds it whole
  std::size_t budget_;
  chunk* cur_ = nullptr;
  std::size_t room_ = 0;
  block staging_;  // the program being read, then the one being cut
  bool open_block_ = false;  // the last segment's block still has values to come
  std::size_t cost_ = 1;
  std::shared_ptr<const compiled> shared_;
  bool unflushed_ = false;  // chunks went out that no one has flushed
};

// A worker's own state: its machine, and room to compile the blocks that
// begin in its chunks.
struct worker {
  explicit worker(isa v) : variant(v), format(decimal_for(v).format) { m.variant = v; }
  isa variant;
  format_fn format;
  machine m;
  block b;
  compiled scratch;
};

void work(chunk& c, worker& w) {
  try {
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      const segment& g = c.segments[i];
      if (g.values != 0) {
        const compiled* p = g.shared.get();
        if (p == nullptr) {
          c.load_program(i, w.b);
          compile(w.b, w.scratch);
          p = &w.scratch;
        }
        // The values were checked by the input stage's scan; the scanner
        // parses them by the same grammar.
        scanner sc(std::string_view(c.values_text() + g.begin, g.end - g.begin), w.variant);
        std::int32_t* a = w.m.inputs(*p);
        for (std::size_t left = g.values; left > 0;) {
          std::size_t batch = std::min(p->width(), left);
          std::size_t count = 0;
          sc.buffered_integers(a, batch, count);
          while (count < batch) a[count++] = sc.integer();
          runprogram(*p, w.m, batch);
          c.out.commit(w.format(w.m.results(*p), w.m.failures(), batch, c.out.room(batch * max_line)));
          left -= batch;
        }
      }
      if (g.closes) c.out.push('\n');
    }
  } catch (const std::bad_alloc&) {
    c.failed = memory_exhausted{};
  } catch (const malformed_input& e) {
    c.failed = e;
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

  // Where the system cannot start as many threads as asked, say under a
  // small address-space limit, fewer serve.
  try {
    while (workers.size() < std::max(how.jobs, 1u)) {
      workers.emplace_back([&p, v = how.variant] {
        worker w(v);
        while (chunk* c = p.next_work()) {
          work(*c, w);
          p.done(c);
        }
      });
    }
  } catch (const std::system_error&) {
  }
  if (workers.empty()) return false;
  // A few chunks per worker keep them all busy while the writer waits on the
  // oldest.
  p.set_limit(3 * workers.size() + 1);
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
      p.flushed(c->seq);
    }
    p.release(c);
  }
  return true;
}

}  // namespace stackvm
