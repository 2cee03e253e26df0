// Reading: the scanner that cuts the input into words and integers, and
// readprogram, which reads one block's program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "blanks.h"
#include "digits.h"
#include "io/buffer.h"
#include "io/source.h"
#include "simd/implementation.h"

namespace stackvm {

// The first byte from p on, before end, that is no blank, adding the
// newlines passed over to lines.
inline const char* past_blanks(const char* p, const char* end, long& lines) {
  for (; p < end && is_blank(*p); ++p) lines += *p == '\n';
  return p;
}

// How much of an item a report quotes; a longer one is cut and marked.
inline constexpr std::size_t quote_limit = 32;

// The input does not follow the format. found holds the start of the item
// that stands where expected was due, empty at the end of the input.
struct malformed_input {
  const char* expected;
  std::string found;
  bool at_end;    // the input ended where expected was due
  bool cut;       // found is the start of a longer item
  long line;      // 1-based line of the found item or of the input's end
};

// Cuts the input into words and integers. Items may span any number of
// refills of its buffer.
class scanner {
 public:
  static constexpr std::size_t default_capacity = io_buffer_size;

  // before_refill runs whenever the scanner is about to read more input,
  // that is, before it may block.
  scanner(source& in, std::size_t capacity, std::function<void()> before_refill,
          const simd::implementation& simd = simd::best());

  // Scans an input held whole in memory, such as a chunk's text, in place.
  explicit scanner(std::string_view whole, const simd::implementation& simd = simd::best());

  // Scans what the source holds mapped, if anything, in place before reading
  // it, and gives it; empty when there is no such mapping. Called before
  // anything is read.
  std::string_view map();

  // While scanning a mapping, lets the source give back its pages behind
  // the scanner once as many bytes of them wait as the buffer would hold,
  // so that reading in place holds no more memory than reading would.
  void release_behind() {
    if (mapped_ && pos_ >= release_at_) {
      in_->release_before(pos_, capacity_);
      release_at_ = pos_ + std::min<std::size_t>(capacity_, static_cast<std::size_t>(end_ - pos_));
    }
  }

  // Reading a mapping stopped where the scanner stands: leaves the input
  // where reads into the scanner's buffer would have.
  void settle() {
    if (mapped_) in_->settle(pos_, capacity_);
  }

  // The next word, or false at the end of the input. The view lasts until
  // the next call. Inline where the word and the blanks before it lie in
  // the buffer, as nearly every word of a tiny block does.
  bool word(std::string_view& w) {
    long line = line_;
    const char* p = past_blanks(pos_, end_, line);
    const char* q = p;
    while (q < end_ && !is_blank(*q)) ++q;
    if (p == q || q == end_) return spilled_word(w);
    line_ = line;
    w = {p, static_cast<std::size_t>(q - p)};
    pos_ = q;
    return true;
  }

  // The next integer, as scanf's "%d" takes it: an optional sign and one
  // or more digits, ending at the first other byte. Raises malformed_input
  // for anything else and for values beyond 32 bits.
  std::int32_t integer() {
    std::int32_t v = 0;
    return buffered_integer(v) ? v : slow_integer();
  }

  // The next integer if it lies whole in the buffer: true and the value, or
  // false, with at most blanks consumed, when reading it needs more input.
  // Malformed items raise as integer() does.
  bool buffered_integer(std::int32_t& v);

  // Reads integers that lie whole in the buffer into out, up to max of
  // them, counting them in count as it goes, so that the caller knows how
  // many came before a malformed item, which raises as integer() does.
  void buffered_integers(std::int32_t* out, std::size_t max, std::size_t& count) {
    // A few integers cost less one at a time than a pass of the vector
    // parser, and tiny blocks, which come by the million, less than a call.
    constexpr std::size_t few = 8;
    while (count < max && max - count < few) {
      if (!buffered_integer(out[count])) return;
      ++count;
    }
    if (count < max) parsed_integers(out, max, count);
  }

  // Raises malformed_input for the end of the input where expected was due.
  [[noreturn]] void ended(const char* expected) const;

  // Passes over the words of a program that lie plainly in the buffer, as
  // read_words_fn says, and moves past them.
  words_read read_words(std::uint8_t* codes, std::size_t room, std::int64_t* operands) {
    words_read r = read_words_(pos_, end_, codes, room, operands);
    pos_ = r.pos;
    line_ += r.lines;
    return r;
  }

  // Reads a tiny block that lies plainly in the buffer into out, as
  // read_tiny_fn says, and moves past it; false, having moved nowhere, for
  // anything else.
  bool read_tiny(tiny_block& out) {
    long line = line_;
    // From where the scanner stands: the masks pass over the blanks before
    // the block, which a loop here went over byte by byte first.
    const char* e = read_tiny_(pos_, end_, out, line);
    if (e == nullptr) return false;
    pos_ = e;
    line_ = line;
    return true;
  }

  // The end of what the buffer holds from position() on.
  const char* buffered_end() const { return end_; }

  // Moves to p in the buffer, past items that a pass over the bytes from
  // here found plain, and lines newlines.
  void pass_over(const char* p, long lines) {
    pos_ = p;
    line_ += lines;
  }

  // Where scanning stands; for an input held in memory, a pointer into it.
  const char* position() const { return pos_; }

  // The 1-based line of the item just read: no item spans a line break, so
  // it is the line the scanner stands on.
  long line() const { return line_; }

 private:
  bool refill();
  bool skip_blanks();
  // word() where the word or the blanks before it reach the buffer's end.
  bool spilled_word(std::string_view& w);
  // buffered_integers for max - count of at least a few, by the run parser.
  void parsed_integers(std::int32_t* out, std::size_t max, std::size_t& count);
  std::int32_t slow_integer();

  source* in_;  // null for an input held in memory
  std::size_t capacity_;
  io_buffer buf_;
  const char* begin_;  // the start of what the last read brought
  const char* pos_;
  const char* end_;
  bool at_end_ = false;
  bool last_newline_ = false;  // the input read so far ends with a newline
  bool mapped_ = false;        // the bytes scanned are the source's mapping
  const char* release_at_ = nullptr;  // and where to let its pages go next
  long line_ = 1;
  std::string spill_;  // a word that did not fit in the buffer
  std::function<void()> before_refill_;
  parse_fn parse_;
  read_words_fn read_words_;
  read_tiny_fn read_tiny_;
};

struct block;

// Reads one program into b's program and parametre, and, with record_lines,
// the line of each word into b's lines and each word that names no
// instruction into b's unnamed. Returns false, reading nothing more,
// when the block begins with QUIT.
bool readprogram(scanner& in, block& b, bool record_lines = false);

// Inline: the one call per value of a small block, and per operand.
inline bool scanner::buffered_integer(std::int32_t& v) {
  using digits::digit_run, digits::in_range, digits::is_digit, digits::leading_digits, digits::make_value,
      digits::with_digit;
  // Locals rather than members: the hot loop of value-heavy input.
  const char* const end = end_;
  long line = line_;
  const char* p = past_blanks(pos_, end, line);
  pos_ = p;
  line_ = line;
  bool negative = p < end && *p == '-';
  p += p < end && (*p == '-' || *p == '+');
  const char* const first_digit = p;
  std::uint64_t magnitude = 0;
  if (std::endian::native == std::endian::little && end - p >= 8) {
    const digit_run run = leading_digits(p);
    p += run.length;
    magnitude = run.value;
    // Eight digits may go on: the few more an integer within 32 bits has,
    // or more, which the saturating count keeps out of range.
    if (run.length == 8) {
      for (; p < end && is_digit(*p); ++p) magnitude = with_digit(magnitude, *p);
    }
  } else {
    for (; p < end && is_digit(*p); ++p) magnitude = with_digit(magnitude, *p);
  }
  if (p == end) return false;  // the item may go on in the next read
  if (p == first_digit || !in_range(negative, magnitude)) slow_integer();  // raises, quoting the item
  pos_ = p;
  v = make_value(negative, magnitude);
  return true;
}

}  // namespace stackvm
