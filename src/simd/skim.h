// The input stage's passes over the text, which find where items and blocks
// end without converting anything, a window of 64 bytes at a time, so that
// one thread can cut the input into chunks faster than the workers run it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stackvm {

// The bytes every pass over the text takes at once: a vector of AVX-512,
// and a bit each in a word of masks.
inline constexpr std::size_t window_bytes = 64;

struct skimmed {
  const char* pos;    // where the pass stopped: at the next item, or at a byte it leaves
  std::size_t count;  // items passed over
  long lines;         // newlines passed over
};

// Passes over up to max items from p, which stands at the start of an item,
// while every byte is a blank, a digit or a minus sign at the start of an item
// followed by a digit, and no item has ten digits or more: such items are
// integers within 32 bits. Stops at the first item past max, at the start
// of the item where the bytes stop being that plain, or before the last
// window before end, which the caller checks item by item. Unless copy is
// null, it also copies the bytes it passes over there as it goes, writing
// no more than end - p bytes: the bytes from p to where it stopped, and
// those of the windows it looked at past that.
using skim_values_fn = skimmed (*)(const char* p, const char* end, std::size_t max, char* copy);

// What the pass over values finds in one window, packed in a word, so that
// helpers can judge the windows of a stretch of input ahead of the input
// stage, which then passes over a block's values by these words alone
// without touching their bytes. The window stands at a fixed offset from
// where the summaries began, not at a block.
struct window_summary {
  static constexpr std::uint32_t starts_mask = 0x3f;  // items that start in it, at most 32
  static constexpr std::uint32_t odd = 1u << 6;        // it would stop the pass, or was not looked at
  static constexpr int newlines_shift = 8;             // and 7 bits of newlines
  static constexpr std::uint32_t newlines_mask = 0x7f;
  static constexpr int last_start_shift = 16;          // where its last item starts, of 64,
  static constexpr std::uint32_t ends_inside = 1u << 22;  // when that item goes on past it
};

// The summaries of windows windows from p, each as skim_values would judge
// it. With from 0, the bytes from begin up to p tell what goes on into the
// first window; otherwise only its bytes from the from-th count, which must
// begin an item after a blank, as where skim_values starts. A window that
// reaches past end is odd.
using summarize_values_fn = void (*)(const char* begin, const char* p, const char* end, std::size_t windows, int from,
                                     std::uint32_t* out);

// What a pass over small blocks found.
struct skimmed_blocks {
  const char* end;     // just after the last item of the last block
  std::size_t blocks;
  std::size_t values;
  long lines;  // newlines before end
};

// Passes over the whole small blocks from p, which stands at the start of the
// first one's first word, a window at a time, each window taking the blocks
// that lie whole within it and the next starting after them: their words,
// each NUM's operand, END, the count and the values, at most max values in
// all, every integer an optional minus sign and one to nine digits, each
// item ended by a blank. Returns 1 with what it found, 0 for QUIT at p,
// passed over, or -1 when not even the first block is that plain, having
// passed over nothing. It stops before QUIT and before the first block
// that is not plain or does not fit, and after max_windows windows at
// most: blocks without values leave max untouched.
using skim_blocks_fn = int (*)(const char* p, const char* end, std::size_t max, skimmed_blocks& found);

// Passes over a program's words from p, where the next instruction word or
// the blanks before it begin, a window at a time, while no word is END and
// each NUM's operand is an optional minus sign and one to nine digits ended
// by a blank. Returns where it stopped: at END, at a NUM it leaves to the
// caller, or within the last window before end; adds the newlines passed
// over to lines.
using skim_words_fn = const char* (*)(const char* p, const char* end, long& lines);

}  // namespace stackvm
