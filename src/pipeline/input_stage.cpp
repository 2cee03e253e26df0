#include "pipeline/input_stage.h"

#include <algorithm>
#include <new>

#include "pipeline/pipeline.h"
#include "pipeline/skims.h"

namespace stackvm {

namespace {

// The pieces the helpers take: long enough that handing one over costs
// little beside its pass, short enough that the last one of a block, which
// the input stage passes over itself, does too.
constexpr std::size_t default_piece = std::size_t{128} << 10;

// The input stage alone passes over values several times as fast as a
// worker runs them, so from this many workers on it sets the pace; a helper
// for every few workers, up to a few, keeps it ahead.
constexpr unsigned fewest_workers_for_helpers = 6;
constexpr unsigned workers_per_helper = 4;
constexpr unsigned most_helpers = 3;

unsigned helpers_for(const pipeline_settings& how) {
  if (how.helpers >= 0) return static_cast<unsigned>(how.helpers);
  return how.jobs >= fewest_workers_for_helpers ? std::min(most_helpers, how.jobs / workers_per_helper) : 0;
}

// A pass over small blocks takes at most this many values at once, and
// leaves this much of a chunk's room for their programs and counts.
constexpr std::size_t small_block_values = 32;
constexpr std::size_t small_block_margin = 16;

// A run of small blocks passed over here in a row this long is worth a
// chain of pieces.
constexpr int small_runs_for_pieces = 2;

// So is a run of whole blocks of at most this many bytes each, which are
// too many values for the pass over small blocks but whose pass here, a
// program and a block's values at a time, still sets the pace of all the
// workers. A longer block leaves few in a piece, and its end too far from
// where a piece begins for a helper to find it.
constexpr std::size_t most_bytes_for_pieces = 1024;

// A whole block of this many values or more, after another, has its values
// passed over by the summaries of their windows, which helpers make ahead:
// one thread passing over every value of a run of such blocks, and taking
// its page faults, set the pace of all the workers. A lone one is passed
// over here, as starting the summaries for it took a piece's worth of them,
// and the helpers' work ahead was lost at the next long block.
constexpr std::size_t fewest_values_for_windows = 256;
constexpr int wide_runs_for_windows = 2;

}  // namespace

input_stage::input_stage(handovers& h, source& in, const settings& how)
    : h_(h),
      simd_(*how.implementation),
      helpers_(helpers_for(how.pipeline)),
      piece_(how.pipeline.piece != 0 ? how.pipeline.piece : default_piece),
      block_piece_(how.pipeline.piece),
      sc_(in, how.sizes.read, [this] { before_read(); }, *how.implementation),
      copied_(*how.implementation),
      out_(h, sc_, how.pipeline.chunk != 0 ? how.pipeline.chunk : default_chunk, copied_),
      flush_(in, h.done) {}

void input_stage::run() {
  // A mapped input is read in place: chunks refer to its bytes instead of
  // copying them.
  const std::string_view mapping = sc_.map();
  if (!mapping.empty()) {
    mapped_.emplace(mapping, simd_);
    out_.use(*mapped_);
    // Without them, the input stage passes over every value itself. A piece
    // of blocks costs a chunk no more than its bytes, so one of a chunk's
    // bytes always fits, and smaller ones cost more in hand-overs than they
    // save.
    try {
      if (helpers_ > 0) ahead_.emplace(mapping, helpers_, simd_, piece_, block_piece_ != 0 ? block_piece_ : out_.budget());
    } catch (const std::bad_alloc&) {
    }
    if (ahead_ && ahead_->idle()) ahead_.reset();
  }
  try {
    out_.open();
    try {
      cut();
      out_.take_blocks();
    } catch (const malformed_input& e) {
      out_.end_with(e);
    } catch (const read_error& e) {
      out_.end_with(e);
    } catch (const std::bad_alloc&) {
      out_.end_with(memory_exhausted{});
    }
    out_.finish();
  } catch (const stopped&) {
  } catch (const std::bad_alloc&) {
    out_.lose();
  }
  // What reads the input next, another FILE operand of -, finds it where
  // reads into the scanner's buffer would have left it, as with one thread.
  sc_.settle();
  ahead_.reset();
  h_.finish();
}

void input_stage::cut() {
  for (;;) {
    std::string_view program;
    std::int32_t n = 0;
    // A full chunk goes, which nothing else may see to: a run of blocks
    // without values, in a mapping, never reaches a buffer's end.
    if (out_.room() == 0) out_.close(false);
    // Small blocks, the commonest, are passed over whole, a few at once.
    std::size_t small =
        std::min(out_.room() > small_block_margin ? out_.room() - small_block_margin : 0, small_block_values);
    std::size_t blocks = 0;
    std::size_t values = 0;
    if (ahead_ && mapped_ && small_runs_ >= small_runs_for_pieces && ahead_->take_blocks(sc_, out_)) continue;
    int got = skim_small_blocks(sc_, simd_, small, program, blocks, values);
    if (got > 0) {
      out_.add_whole_blocks(program.data(), sc_.position(), blocks,
                            chunk_builder::blocks_cost(program.size(), blocks, values));
      ++small_runs_;
      wide_runs_ = 0;
      continue;
    }
    if (got < 0) got = skim_program(sc_, simd_, program, n);
    if (got == 0) return;  // QUIT
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    const bool whole = got > 0 && whole_block(program, count);  // else count is what is left
    if (whole && static_cast<std::size_t>(sc_.position() - program.data()) <= most_bytes_for_pieces) {
      ++small_runs_;
      continue;
    }
    // Pieces of blocks ahead of any other block are of no use.
    small_runs_ = 0;
    if (ahead_) ahead_->drop_blocks();
    if (whole) continue;
    if (got < 0) {
      // Not plainly in the buffer: read exactly, and given to the workers
      // as read.
      out_.take_blocks();
      if (!readprogram(sc_, staging_)) return;
      n = sc_.integer();
      count = n > 0 ? static_cast<std::size_t>(n) : 0;
      out_.begin_block(std::move(staging_));
      staging_ = block();
    }
    cut_values(count);
  }
}

bool input_stage::whole_block(std::string_view program, std::size_t& count) {
  std::size_t cost = out_.block_cost(program.size(), count);
  if (cost > out_.room() && out_.room() < out_.budget()) out_.close(false);
  std::string_view run;
  std::size_t k = 0;
  const bool many = count >= fewest_values_for_windows;
  if (cost <= out_.room() && count != 0) {
    k = ahead_ && mapped_ && many && wide_runs_ + 1 >= wide_runs_for_windows ? ahead_->pass_values(sc_, count, run)
                                                                             : skim_integers(sc_, simd_, count, run);
  }
  if (cost <= out_.room() && k == count) {
    out_.add_whole_blocks(program.data(), sc_.position(), 1, cost);
    wide_runs_ = many ? wide_runs_ + 1 : 0;
    return true;
  }
  wide_runs_ = 0;
  out_.take_blocks();
  out_.begin_block(program);
  if (k != 0) out_.add_values(run, k);
  count -= k;
  return false;
}

void input_stage::cut_values(std::size_t left) {
  const char* const from = sc_.position();
  const std::size_t count = left;
  while (left > 0) {
    if (out_.room() == 0) out_.close(false);
    if (ahead_ && mapped_ && ahead_->take_values(sc_, out_, left, from, count)) continue;
    std::size_t most = std::min(left, std::max<std::size_t>(out_.room() / out_.cost(), 1));
    std::size_t k = out_.skim_values(most);
    if (k != 0) {
      left -= k;
      continue;
    }
    // Not plainly an integer, or not whole in the buffer: the exact path,
    // which may read, and so close the chunk, and may raise.
    out_.add_value(sc_.integer());
    --left;
  }
  out_.end_block();
  // Pieces passed over past the block's end are of no use, and would be
  // read behind the input stage.
  if (ahead_) ahead_->drop();
}

void input_stage::before_read() {
  out_.take_blocks();
  if (mapped_) {
    // The mapping is read to its end and what follows is copied: a block
    // still open goes on in a chunk of its own text.
    out_.use(copied_);
    mapped_.reset();
    if (ahead_) ahead_->drop();
    if (out_.block_open()) out_.close(false);
  }
  flush_.before_read(out_);
}

}  // namespace stackvm
