// The helpers that run ahead: the pass over a long block's values, over a
// run of small blocks, or the summaries of the windows of a run of whole
// blocks of many values, on helper threads a piece at a time. One thread
// passing over every byte of a mapped input, and taking its page faults,
// sets the pace of the whole pipeline; with the pieces counted ahead, the
// input stage cuts chunks from their counts without touching their bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "simd/implementation.h"

#include "pipeline/chunk_builder.h"
#include "system/thread.h"
#include "reader.h"

namespace stackvm {

// What the pieces hold: a block's values, whole small blocks, or the
// summaries of windows of values, whatever blocks they belong to.
enum class pieces_of { values, blocks, windows };

// What a pass over one piece found. A piece of values runs from an item's
// start to the first item that starts after a blank at or past its nominal
// end; a piece of blocks likewise from a block's start to the first block
// that starts after an END past it. So each piece's end is the next one's
// begin, found by either side alone. A piece of windows begins exactly a
// piece's size after the one before, and only its begin and windows count.
struct piece {
  const char* begin = nullptr;  // null where nothing starts near its nominal start, or past the input
  const char* end = nullptr;    // where the pass stopped, at an item's start
  std::size_t count = 0;        // the values in [begin, end)
  std::size_t blocks = 0;       // for blocks, the whole blocks they belong to
  long lines = 0;               // and the newlines
  bool complete = false;        // end is the next piece's begin: every item was plain
  // For windows, the summary of each of its windows (see window_summary).
  std::vector<std::uint32_t> windows;
};

class skim_ahead {
 public:
  // Passes over pieces of input on up to helpers threads, fewer where the
  // system starts fewer; none started leaves it idle().
  skim_ahead(std::string_view input, unsigned helpers, const simd::implementation& simd);
  skim_ahead(const skim_ahead&) = delete;
  skim_ahead& operator=(const skim_ahead&) = delete;
  ~skim_ahead();

  bool idle() const { return helpers_.empty(); }

  // Drops every piece and starts again from at, an item's start, or a
  // block's for blocks, with pieces of about size bytes (of exactly size,
  // a whole number of windows, for windows), or stops passing for null.
  // Returns once no helper reads the pieces dropped, so that nothing reads
  // the input behind the caller.
  void restart(const char* at, std::size_t size = 1, pieces_of what = pieces_of::values);

  // Lets the pieces that end by limit be passed over, at most depth ahead of
  // the one taken next. Limits only grow until the next restart.
  void allow(const char* limit);

  // Whether the next piece in order is allowed; next() takes it. Where a
  // helper is still at it, the caller passes over the pieces after it that
  // no helper has claimed meanwhile, and over it too should it still not
  // be done; where none is, over it.
  bool has_next() const;
  piece next();

 private:
  static constexpr std::size_t depth = 16;

  struct slot {
    std::uint64_t index = 0;
    bool done = false;
    piece found;
  };

  // Where the pieces begin, how long each is, and what they hold; a copy
  // is taken under the lock for each pass.
  struct chain {
    const char* origin = nullptr;
    std::size_t size = 1;
    pieces_of what = pieces_of::values;
  };

  // The pass over piece k of the chain.
  piece pass(const chain& c, std::uint64_t k) const;
  // Whether a piece is left to claim within depth of the one taken next;
  // with mu_ held.
  bool claimable() const { return claimed_ < allowed_ && claimed_ < next_ + depth; }
  // The first item after a blank at or past distance bytes from origin, or
  // null.
  const char* boundary(const char* origin, std::uint64_t distance) const;
  // The first item after the values of the first END at or past distance
  // bytes from origin, or null.
  const char* block_boundary(const char* origin, std::uint64_t distance) const;
  void pass_blocks(piece& r, const char* next) const;
  void help();

  const char* const begin_;
  const char* const end_;
  const simd::implementation& simd_;

  mutable std::mutex mu_;
  std::condition_variable work_changed_;  // for the helpers
  std::condition_variable done_changed_;      // for the caller
  chain chain_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_ = 0;     // the piece the caller takes next
  std::uint64_t claimed_ = 0;  // the pieces before this are taken
  std::uint64_t allowed_ = 0;  // and these may be
  unsigned busy_ = 0;          // helpers passing over a piece
  // Counts the changes that may let a helper claim a piece, for idle
  // helpers to watch without the lock.
  std::atomic<std::uint64_t> offers_{0};
  slot slots_[depth];
  bool stopping_ = false;

  std::vector<thread> helpers_;  // last, so that they stop first
};

// The input stage's side of the pieces: which to ask for, which to take
// and when to leave them, as it cuts a mapped input.
class ahead_chain {
 public:
  // Pieces of values of about piece bytes, and of blocks of block_piece.
  ahead_chain(std::string_view mapping, unsigned helpers, const simd::implementation& simd, std::size_t piece,
              std::size_t block_piece);

  // No helper started: the input stage passes over everything itself.
  bool idle() const { return ahead_.idle(); }

  // Takes the next piece of the open block's values that the helpers passed
  // over into out, while the values from here, at the rate they came since
  // from, the first of count, go on for a few pieces more; left counts
  // those still to come. False leaves the values to the pass of the input
  // stage.
  bool take_values(scanner& in, chunk_builder& out, std::size_t& left, const char* from, std::size_t count);
  // Takes the next piece of whole small blocks, starting a chain of them
  // where there is none; false leaves the blocks to the input stage.
  bool take_blocks(scanner& in, chunk_builder& out);
  // skim_integers for the values of a whole block, from the summaries of
  // their windows where the helpers have them, and by the same pass for
  // the rest.
  std::size_t pass_values(scanner& in, std::size_t max, std::string_view& run);
  // Ends the chain of pieces, once no helper reads them.
  void drop();
  // Ends a chain of blocks, which a block that is not small breaks.
  void drop_blocks() {
    if (kind_ == pieces_of::blocks) drop();
  }

 private:
  // A piece's length past p, within the mapping.
  const char* ahead_of(const char* p) const;

  std::string_view mapping_;
  const simd::implementation& simd_;
  skim_ahead ahead_;
  const std::size_t piece_;        // of values
  const std::size_t block_piece_;  // of blocks
  const std::size_t window_piece_;  // of windows: piece_ in whole windows
  std::size_t chain_piece_ = 0;    // the pieces' size in the chain
  bool chained_ = false;
  pieces_of kind_ = pieces_of::values;
  // Where the next piece of the chain is to begin (for windows, where the
  // chain's first window begins), and where the input stage is to try
  // pieces again after one would not do.
  const char* chain_at_ = nullptr;
  const char* resume_at_ = nullptr;
  // For windows: the pieces taken from the chain, the last of them held.
  piece held_;
  std::uint64_t taken_ = 0;
};

}  // namespace stackvm
