#include "pipeline/ahead.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "pipeline/skims.h"
#include "reader.h"

namespace stackvm {

namespace {

// How long an idle helper looks for a piece before it sleeps: waking one
// takes longer than passing over a piece, and longer still while the
// workers keep every core busy, as they do while values stream past.
constexpr std::chrono::microseconds look_for{200};

// How far a boundary is looked for past a nominal end: an item longer than
// this is no plain integer, a block longer than this no small block, and
// blanks as long are rare enough to leave to the input stage.
constexpr std::size_t reach = 4096;

}  // namespace

skim_ahead::skim_ahead(std::string_view input, unsigned helpers, const simd::implementation& simd)
    : begin_(input.data()), end_(input.data() + input.size()), simd_(simd) {
  try {
    while (helpers_.size() < helpers) helpers_.emplace_back([this] { help(); });
  } catch (const std::system_error&) {
  }
}

skim_ahead::~skim_ahead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    offers_.fetch_add(1, std::memory_order_relaxed);
  }
  work_changed_.notify_all();
}

const char* skim_ahead::boundary(const char* origin, std::uint64_t distance) const {
  auto rest = static_cast<std::uint64_t>(end_ - origin);
  if (distance >= rest) return nullptr;
  const char* p = origin + distance;
  const char* const stop = rest - distance > reach ? p + reach : end_;
  while (p < stop && !is_blank(*p)) ++p;
  while (p < stop && is_blank(*p)) ++p;
  return p < stop ? p : nullptr;
}

const char* skim_ahead::block_boundary(const char* origin, std::uint64_t distance) const {
  auto rest = static_cast<std::uint64_t>(end_ - origin);
  if (distance >= rest) return nullptr;
  const char* p = origin + distance;
  const char* const stop = rest - distance > reach ? p + reach : end_;
  // The item at p, and then the next one after its blanks: [p, q).
  const char* q = p;
  auto next_item = [&] {
    for (p = q; p < stop && is_blank(*p);) ++p;
    for (q = p; q < stop && !is_blank(*q);) ++q;
    return q < stop;
  };
  if (!next_item()) return nullptr;
  // An END found here ends a program, or the input is malformed there and
  // no pass will reach it; either way both sides find the same.
  do {
    if (!next_item()) return nullptr;
  } while (q - p != 3 || std::memcmp(p, "END", 3) != 0);
  if (!next_item()) return nullptr;
  const char* digits = p + (*p == '-');
  if (q - digits < 1 || q - digits > 9 || !std::all_of(digits, q, [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  long count = std::strtol(p, nullptr, 10);
  for (long i = 0; i < count; ++i) {
    if (!next_item()) return nullptr;
  }
  for (p = q; p < stop && is_blank(*p);) ++p;
  return p < stop ? p : nullptr;
}

// Takes whole blocks from r.begin as the input stage would, up to next,
// and the blanks after them.
void skim_ahead::pass_blocks(piece& r, const char* next) const {
  scanner sc(std::string_view(r.begin, static_cast<std::size_t>(next - r.begin)), simd_);
  constexpr std::size_t any = std::numeric_limits<std::size_t>::max() / 2;
  // The pass over small blocks takes only blocks that lie within a window:
  // after one that does not, it is tried again only after one that does,
  // as an input's blocks tend to be alike and the pass costs a window's
  // masks each time it finds none.
  bool small_ahead = true;
  for (;;) {
    std::string_view text;
    std::size_t blocks = 0;
    std::size_t values = 0;
    const char* const at = sc.position();
    int got = small_ahead ? skim_small_blocks(sc, simd_, any, text, blocks, values) : -1;
    if (got == 0) break;  // QUIT, left to the input stage
    if (got < 0) {
      // A block near the end, or longer than a window; one cut short leaves
      // the piece at the end of the block before.
      std::int32_t n = 0;
      if (skim_program(sc, simd_, text, n) != 1) break;
      std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
      std::string_view run;
      if (count != 0 && skim_integers(sc, simd_, count, run) != count) break;
      blocks = 1;
      values = count;
      small_ahead = static_cast<std::size_t>(sc.position() - at) < window_bytes;
    }
    r.blocks += blocks;
    r.count += values;
    r.end = sc.position();
    r.lines = sc.line() - 1;
  }
  // The blanks before next belong to the piece, as then does next.
  long lines = 0;
  const char* p = past_blanks(r.end, next, lines);
  if (p == next) {
    r.end = next;
    r.lines += lines;
  }
  r.complete = r.end == next;
}

piece skim_ahead::pass(const chain& c, std::uint64_t k) const {
  if (c.what == pieces_of::windows) {
    // Windows stand where they fall: each piece begins a size further on.
    piece r;
    if (static_cast<std::uint64_t>(end_ - c.origin) / c.size <= k) return r;
    // A helper has nothing to tell of exhausted memory; the caller then
    // passes over the values itself.
    try {
      r.windows.resize(c.size / window_bytes);
    } catch (const std::bad_alloc&) {
      return r;
    }
    r.begin = c.origin + k * c.size;
    simd_.summarize_values(begin_, r.begin, end_, r.windows.size(), 0, r.windows.data());
    r.end = r.begin;
    r.complete = true;
    return r;
  }
  auto edge = [&](std::uint64_t distance) {
    return c.what == pieces_of::values ? boundary(c.origin, distance) : block_boundary(c.origin, distance);
  };
  piece r;
  r.begin = k == 0 ? c.origin : edge(k * c.size);
  const char* next = edge((k + 1) * c.size);
  r.end = r.begin;
  if (r.begin == nullptr || next == nullptr || next <= r.begin) return r;
  if (c.what == pieces_of::blocks) {
    pass_blocks(r, next);
    return r;
  }
  scanner sc(std::string_view(r.begin, static_cast<std::size_t>(next - r.begin)), simd_);
  std::string_view run;
  r.count = skim_integers(sc, simd_, std::numeric_limits<std::size_t>::max(), run);
  r.end = sc.position();
  r.lines = sc.line() - 1;
  r.complete = r.end == next;
  return r;
}

void skim_ahead::restart(const char* at, std::size_t size, pieces_of what) {
  std::unique_lock lock(mu_);
  ++generation_;
  offers_.fetch_add(1, std::memory_order_relaxed);
  chain_ = {at, std::max<std::size_t>(size, 1), what};
  next_ = claimed_ = allowed_ = 0;
  for (slot& s : slots_) s.done = false;
  done_changed_.wait(lock, [&] { return busy_ == 0; });
}

void skim_ahead::allow(const char* limit) {
  bool more = false;
  {
    std::lock_guard lock(mu_);
    const char* const origin = chain_.origin;
    if (origin == nullptr || limit <= origin) return;
    // Piece k ends by origin + (k + 1) * size.
    const char* last = std::min(limit, end_);
    std::uint64_t k = last > origin ? static_cast<std::uint64_t>(last - origin) / chain_.size : 0;
    more = k > allowed_;
    allowed_ = std::max(allowed_, k);
    if (more) offers_.fetch_add(1, std::memory_order_relaxed);
  }
  if (more) work_changed_.notify_all();
}

bool skim_ahead::has_next() const {
  std::lock_guard lock(mu_);
  return next_ < allowed_;
}

piece skim_ahead::next() {
  std::unique_lock lock(mu_);
  const std::uint64_t k = next_;
  slot& s = slots_[k % depth];
  if (claimed_ <= k) {
    claimed_ = next_ = k + 1;
    offers_.fetch_add(1, std::memory_order_relaxed);
    const chain c = chain_;
    lock.unlock();
    work_changed_.notify_one();  // one more piece lies within depth
    return pass(c, k);
  }
  // While the helper that claimed it is at it, a piece no helper has
  // claimed is passed over here instead: passing over the same piece again
  // had wasted two passes in five.
  while (!(s.done && s.index == k) && claimable()) {
    const std::uint64_t j = claimed_++;
    const chain c = chain_;
    lock.unlock();
    piece r = pass(c, j);
    lock.lock();
    slot& t = slots_[j % depth];
    t.index = j;
    t.found = std::move(r);
    t.done = true;
  }
  next_ = k + 1;
  offers_.fetch_add(1, std::memory_order_relaxed);
  if (s.done && s.index == k) {
    s.done = false;
    piece r = std::move(s.found);
    lock.unlock();
    work_changed_.notify_one();
    return r;
  }
  // The helper that claimed it has not done it yet. Where threads outnumber
  // cores, it may not run for milliseconds, and waiting for it held up the
  // whole pipeline; the same pass here gives the same piece, and the
  // helper's, once done, is dropped.
  const chain c = chain_;
  lock.unlock();
  work_changed_.notify_one();
  return pass(c, k);
}

void skim_ahead::help() {
  std::unique_lock lock(mu_);
  auto claimable_or_stopping = [&] { return stopping_ || claimable(); };
  for (;;) {
    if (!claimable_or_stopping()) {
      const std::uint64_t seen = offers_.load(std::memory_order_relaxed);
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + look_for;
      while (offers_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
    }
    work_changed_.wait(lock, claimable_or_stopping);
    if (stopping_) return;
    const std::uint64_t k = claimed_++;
    const std::uint64_t generation = generation_;
    const chain c = chain_;
    ++busy_;
    lock.unlock();
    piece r = pass(c, k);
    lock.lock();
    --busy_;
    // A piece the caller has taken meanwhile, having passed over it itself,
    // is of no more use, and its slot may be another's by now.
    if (generation == generation_ && k >= next_) {
      slot& s = slots_[k % depth];
      s.index = k;
      s.found = std::move(r);
      s.done = true;
    }
    // The caller may wait for this piece, or for no helper to be busy.
    lock.unlock();
    done_changed_.notify_all();
    lock.lock();
  }
}

}  // namespace stackvm

namespace stackvm {

namespace {

// The bytes the values left would take at the rate so far are counted this
// much short, so that the pieces seldom reach past the block.
constexpr double rate_margin = 0.875;

// Pieces are worth asking for only where this many would be passed over.
constexpr std::size_t fewest_pieces = 4;

// Where a chunk's values take less than a piece over this, the program is
// long enough that the workers, not the pass, set the pace, and the pass
// stays with the input stage.
constexpr std::size_t pieces_per_chunk_share = 4;

}  // namespace

ahead_chain::ahead_chain(std::string_view mapping, unsigned helpers, const simd::implementation& simd,
                         std::size_t piece, std::size_t block_piece)
    : mapping_(mapping),
      simd_(simd),
      ahead_(mapping, helpers, simd),
      piece_(piece),
      block_piece_(block_piece),
      window_piece_((std::max(piece, window_bytes) + window_bytes - 1) / window_bytes * window_bytes) {}

const char* ahead_chain::ahead_of(const char* p) const {
  return p + std::min(chain_piece_, static_cast<std::size_t>(mapping_.data() + mapping_.size() - p));
}

void ahead_chain::drop() {
  if (!chained_) return;
  ahead_.restart(nullptr);
  chained_ = false;
}

// A piece holds no more than a chunk's values, so that the chunks stay as
// fine. A piece that will not do, holding the block's end or an item that
// is not plain, ends the chain, and the pass of the input stage goes on for
// a piece's length before a new one starts, so that an input full of such
// items costs little.
bool ahead_chain::take_values(scanner& in, chunk_builder& out, std::size_t& left, const char* from,
                              std::size_t count) {
  const char* at = in.position();
  const char* const end = mapping_.data() + mapping_.size();
  if (at < resume_at_ || left == count || at == end) return false;
  double rate = static_cast<double>(at - from) / static_cast<double>(count - left);
  double more = rate_margin * rate * static_cast<double>(left);
  if (!chained_ || at != chain_at_ || kind_ != pieces_of::values) {
    drop();
    double chunk = rate * static_cast<double>(out.budget() / out.cost());
    if (chunk < static_cast<double>(piece_) / pieces_per_chunk_share || is_blank(*at)) return false;
    chain_piece_ = std::max<std::size_t>(std::min(piece_, static_cast<std::size_t>(chunk)), 1);
    if (more < static_cast<double>(fewest_pieces * chain_piece_)) return false;
    ahead_.restart(at, chain_piece_);
    chained_ = true;
    kind_ = pieces_of::values;
    chain_at_ = at;
  }
  auto rest = static_cast<std::size_t>(end - at);
  ahead_.allow(at + static_cast<std::size_t>(std::min(more, static_cast<double>(rest))));
  if (!ahead_.has_next()) return false;
  piece p = ahead_.next();
  if (p.begin != at || p.count == 0 || p.count > left) {
    drop();
    resume_at_ = ahead_of(at);
    return false;
  }
  if (p.count * out.cost() > out.room() && out.room() < out.budget()) out.close(false);
  in.pass_over(p.end, p.lines);
  out.add_values({at, static_cast<std::size_t>(p.end - at)}, p.count);
  left -= p.count;
  chain_at_ = p.end;
  if (!p.complete) {
    drop();
    resume_at_ = ahead_of(p.end);
  }
  return true;
}

// As with values, a piece that will not do ends the chain for a piece's
// length, and a piece is no larger than a chunk.
bool ahead_chain::take_blocks(scanner& in, chunk_builder& out) {
  const char* at = in.position();
  const char* const end = mapping_.data() + mapping_.size();
  if (at < resume_at_ || block_piece_ > out.budget()) return false;
  auto rest = static_cast<std::size_t>(end - at);
  if (!chained_ || at != chain_at_ || kind_ != pieces_of::blocks) {
    drop();
    chain_piece_ = block_piece_;
    if (rest < fewest_pieces * chain_piece_) return false;
    ahead_.restart(at, chain_piece_, pieces_of::blocks);
    ahead_.allow(end);
    chained_ = true;
    kind_ = pieces_of::blocks;
    chain_at_ = at;
  }
  if (!ahead_.has_next()) return false;
  piece p = ahead_.next();
  std::size_t cost = chunk_builder::blocks_cost(static_cast<std::size_t>(p.end - p.begin), p.blocks, p.count);
  if (p.begin != at || p.blocks == 0 || cost > out.budget()) {
    drop();
    resume_at_ = ahead_of(at);
    return false;
  }
  if (cost > out.room()) out.close(false);
  out.add_whole_blocks(p.begin, p.end, p.blocks, cost);
  in.pass_over(p.end, p.lines);
  chain_at_ = p.end;
  if (!p.complete) {
    drop();
    resume_at_ = ahead_of(p.end);
  }
  return true;
}

// The walk takes a window only while the items up to the last one asked
// for lie past it, so that the pass that finishes finds the end of the
// block and the item after it as it would have alone.
std::size_t ahead_chain::pass_values(scanner& in, std::size_t max, std::string_view& run) {
  const char* const end = mapping_.data() + mapping_.size();
  long line = 0;
  const char* const first = past_blanks(in.position(), end, line);
  const std::size_t size = window_piece_;
  const std::size_t per_piece = size / window_bytes;
  // A chain that does not reach first, or reaches it only past pieces that
  // would be taken for nothing, starts again there.
  if (!chained_ || kind_ != pieces_of::windows || first < chain_at_ ||
      static_cast<std::uint64_t>(first - chain_at_) / size > taken_ + 1) {
    drop();
    if (static_cast<std::size_t>(end - first) < fewest_pieces * size) return skim_integers(in, simd_, max, run);
    chain_piece_ = size;
    ahead_.restart(first, size, pieces_of::windows);
    ahead_.allow(end);
    chained_ = true;
    kind_ = pieces_of::windows;
    chain_at_ = first;
    taken_ = 0;
  }
  const char* const origin = chain_at_;
  const auto offset = static_cast<std::size_t>(first - origin);
  std::size_t i = offset / window_bytes;
  // The first window from first on is judged here, as it starts inside the
  // chain's window.
  std::uint32_t s = 0;
  simd_.summarize_values(mapping_.data(), origin + i * window_bytes, end, 1, static_cast<int>(offset % window_bytes), &s);
  std::size_t count = 0;
  long lines = 0;
  // Where the pass that finishes begins: at an item's start, or at a
  // window's end outside any item; the values and newlines before it.
  const char* resume = first;
  std::size_t resume_count = 0;
  long resume_lines = 0;
  for (;;) {
    if ((s & window_summary::odd) != 0) break;
    const std::size_t n = s & window_summary::starts_mask;
    if (count + n >= max) break;
    count += n;
    lines += (s >> window_summary::newlines_shift) & window_summary::newlines_mask;
    const char* const base = origin + i * window_bytes;
    if ((s & window_summary::ends_inside) == 0) {
      resume = base + window_bytes;
      resume_count = count;
      resume_lines = lines;
    } else if (n != 0) {
      // Its last item goes on into the next window; it holds no newline.
      resume = base + ((s >> window_summary::last_start_shift) & (window_bytes - 1));
      resume_count = count - 1;
      resume_lines = lines;
    }
    ++i;
    // Piece k is held once k + 1 are taken.
    const std::uint64_t k = i / per_piece;
    for (; taken_ <= k && ahead_.has_next(); ++taken_) held_ = ahead_.next();
    if (taken_ != k + 1 || held_.begin == nullptr) break;
    s = held_.windows[i % per_piece];
  }
  if (resume_count == 0) return skim_integers(in, simd_, max, run);
  in.pass_over(resume, line + resume_lines);
  std::string_view rest;
  const std::size_t k = skim_integers(in, simd_, max - resume_count, rest);
  run = {first, static_cast<std::size_t>(in.position() - first)};
  return resume_count + k;
}

}  // namespace stackvm
