#include "reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "machine.h"

namespace stackvm {

namespace {

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// Past this a magnitude is out of range whatever its sign; accumulating stops
// there so that no run of digits can overflow.
constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 31;

const char* const expected_integer = "an integer";
const char* const expected_in_range = "an integer from -2147483648 to 2147483647";

// Appends a decimal digit, saturating past the cap.
std::uint64_t with_digit(std::uint64_t magnitude, char digit) {
  return magnitude <= magnitude_cap ? magnitude * 10 + static_cast<unsigned>(digit - '0') : magnitude;
}

bool in_range(bool negative, std::uint64_t magnitude) {
  return magnitude < magnitude_cap || (negative && magnitude == magnitude_cap);
}

std::int32_t make_value(bool negative, std::uint64_t magnitude) {
  // Negating at 64 bits keeps INT32_MIN exact.
  auto v = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -v : v);
}

// The digits at the start of eight bytes, read at once without a branch per
// byte: their number, up to 8, and their value. The bytes are taken in
// little-endian order, first byte lowest.
struct digit_run {
  int length;
  std::uint32_t value;
};

digit_run leading_digits(const char* p) {
  constexpr std::uint64_t zeros = 0x3030303030303030;
  constexpr std::uint64_t high = 0xf0f0f0f0f0f0f0f0;
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  // A byte is a digit when both it and it plus 6 lie in 0x30..0x3f. A carry
  // between bytes starts only at a byte of 0xfa or more, above the first
  // other byte, so that one is always found.
  std::uint64_t other = ((w & high) ^ zeros) | (((w + 0x0606060606060606) & high) ^ zeros);
  int length = other == 0 ? 8 : std::countr_zero(other) / 8;
  if (length == 0) return {length, 0};
  // Digit values, the first one highest, zeros shifted in before them; then
  // pairs, quads and the eight combined by multiplication.
  std::uint64_t v = (w - zeros) << (8 * (8 - length));
  v = (v * 2561) >> 8;
  v = ((v & 0x00ff00ff00ff00ff) * 6553601) >> 16;
  v = ((v & 0x0000ffff0000ffff) * 42949672960001) >> 32;
  return {length, static_cast<std::uint32_t>(v)};
}

}  // namespace

scanner::scanner(source& in, std::size_t capacity, std::function<void()> before_refill,
                 const simd::implementation& simd)
    : in_(&in),
      capacity_(capacity),
      buf_(capacity),
      begin_(buf_.get()),
      pos_(buf_.get()),
      end_(buf_.get()),
      before_refill_(std::move(before_refill)),
      parse_(simd.parse),
      read_words_(simd.read_words) {}

scanner::scanner(std::string_view whole, const simd::implementation& simd)
    : in_(nullptr),
      capacity_(0),
      begin_(whole.data()),
      pos_(whole.data()),
      end_(whole.data() + whole.size()),
      parse_(simd.parse),
      read_words_(simd.read_words) {}

std::string_view scanner::map() {
  std::string_view m = in_ != nullptr ? in_->map() : std::string_view();
  if (m.empty()) return {};
  begin_ = pos_ = m.data();
  end_ = m.data() + m.size();
  mapped_ = true;
  release_at_ = pos_;
  return m;
}

bool scanner::refill() {
  if (at_end_) return false;
  if (end_ != begin_) last_newline_ = end_[-1] == '\n';
  if (in_ == nullptr) {
    at_end_ = true;
    return false;
  }
  before_refill_();
  mapped_ = false;
  if (begin_ == buf_.get() && static_cast<std::size_t>(end_ - begin_) == capacity_) buf_.filled_whole();
  std::size_t got = in_->read(buf_.get(), capacity_);
  begin_ = buf_.get();
  pos_ = buf_.get();
  end_ = pos_ + got;
  at_end_ = got == 0;
  return !at_end_;
}

bool scanner::skip_blanks() {
  for (;;) {
    for (; pos_ < end_; ++pos_) {
      if (!is_blank(*pos_)) return true;
      line_ += *pos_ == '\n';
    }
    if (!refill()) return false;
  }
}

bool scanner::spilled_word(std::string_view& w) {
  if (!skip_blanks()) return false;
  const char* p = pos_;
  while (p < end_ && !is_blank(*p)) ++p;
  if (p < end_) {
    w = {pos_, static_cast<std::size_t>(p - pos_)};
    pos_ = p;
    return true;
  }
  // The word runs into the next read: gather it whole.
  spill_.assign(pos_, p);
  pos_ = p;
  while (refill()) {
    for (p = pos_; p < end_ && !is_blank(*p);) ++p;
    spill_.append(pos_, p);
    pos_ = p;
    if (p < end_) break;
  }
  w = spill_;
  return true;
}

bool scanner::buffered_integer(std::int32_t& v) {
  // Locals rather than members: the hot loop of value-heavy input.
  const char* p = pos_;
  const char* const end = end_;
  long line = line_;
  for (; p < end && is_blank(*p); ++p) line += *p == '\n';
  pos_ = p;
  line_ = line;
  bool negative = p < end && *p == '-';
  p += p < end && (*p == '-' || *p == '+');
  const char* digits = p;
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
  if (p == digits || !in_range(negative, magnitude)) slow_integer();  // raises, quoting the item
  pos_ = p;
  v = make_value(negative, magnitude);
  return true;
}

void scanner::parsed_integers(std::int32_t* out, std::size_t max, std::size_t& count) {
  while (count < max) {
    parsed r = parse_(pos_, end_, out + count, max - count);
    pos_ = r.pos;
    line_ += r.lines;
    count += r.count;
    // What the fast parser left: an unusual item, or the end of the buffer.
    if (count == max || !buffered_integer(out[count])) return;
    ++count;
  }
}

// Reads an integer byte by byte across refills, keeping the start of the item
// for a report.
std::int32_t scanner::slow_integer() {
  if (!skip_blanks()) ended(expected_integer);
  std::string item;
  bool cut = false;
  auto take = [&] {
    if (item.size() < quote_limit) {
      item += *pos_;
    } else {
      cut = true;
    }
    ++pos_;
  };
  auto more = [&] { return pos_ < end_ || refill(); };

  bool negative = *pos_ == '-';
  if (*pos_ == '-' || *pos_ == '+') take();
  bool any = false;
  std::uint64_t magnitude = 0;
  while (more() && is_digit(*pos_)) {
    magnitude = with_digit(magnitude, *pos_);
    any = true;
    take();
  }
  if (!any) {
    while (!cut && more() && !is_blank(*pos_)) take();
    throw malformed_input{expected_integer, std::move(item), false, cut, line_};
  }
  if (!in_range(negative, magnitude)) {
    throw malformed_input{expected_in_range, std::move(item), false, cut, line_};
  }
  return make_value(negative, magnitude);
}

void scanner::ended(const char* expected) const {
  throw malformed_input{expected, {}, true, false, line_ - (last_newline_ ? 1 : 0)};
}

// How many words of a program are read one at a time before the rest are
// passed over a window at a time: most programs written by hand end sooner.
constexpr std::size_t words_before_windows = 8;

bool readprogram(scanner& in, block& b, bool record_lines) {
  std::vector<opcode>& program = b.program;
  std::vector<std::int64_t>& parametre = b.parametre;
  program.clear();
  program.reserve(reserved_words);
  parametre.clear();
  parametre.reserve(reserved_words);
  b.lines.clear();
  b.unnamed.clear();
  // Words are read one at a time; where a program goes on past a few and
  // its lines and text are not asked for, those that lie plainly in the
  // buffer are passed over a window at a time, which costs more to set up
  // than a short program takes.
  std::string_view t;
  if (!in.word(t)) in.ended("a program or QUIT");
  if (t == "QUIT") return false;
  std::size_t one_by_one = 0;
  while (t != "END") {
    const opcode op = lookup(t);
    if (record_lines) {
      b.lines.push_back(in.line());
      if (op == opcode::none) b.unnamed.push_back({program.size(), std::string(t)});
    }
    program.push_back(op);
    if (op == opcode::NUM) parametre.push_back(in.integer());
    if (!record_lines && ++one_by_one == words_before_windows) {
      one_by_one = 0;
      for (;;) {
        constexpr std::size_t room = 256;
        std::uint8_t codes[room];
        std::int64_t operands[room];
        const words_read r = in.read_words(codes, room, operands);
        const auto* read = reinterpret_cast<const opcode*>(codes);
        program.insert(program.end(), read, read + r.words);
        parametre.insert(parametre.end(), operands, operands + r.operands);
        if (r.stop == word_stop::end) return true;
        if (r.operand_due) parametre.push_back(in.integer());
        if (r.stop != word_stop::room) break;
      }
    }
    if (!in.word(t)) in.ended("an instruction or END");
  }
  return true;
}

}  // namespace stackvm
