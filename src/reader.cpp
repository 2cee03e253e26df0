#include "reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "digits.h"
#include "machine.h"

namespace stackvm {

using namespace digits;

namespace {

const char* const expected_integer = "an integer";
const char* const expected_in_range = "an integer from -2147483648 to 2147483647";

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
      read_words_(simd.read_words),
      read_tiny_(simd.read_tiny) {}

scanner::scanner(std::string_view whole, const simd::implementation& simd)
    : in_(nullptr),
      capacity_(0),
      begin_(whole.data()),
      pos_(whole.data()),
      end_(whole.data() + whole.size()),
      parse_(simd.parse),
      read_words_(simd.read_words),
      read_tiny_(simd.read_tiny) {}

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
// passed over a window at a time: the programs of tiny blocks end sooner,
// and the pass costs a longer one less from here on.
constexpr std::size_t words_before_windows = 5;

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
