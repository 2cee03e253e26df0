/*
 * Interprets blocks of stack programs straight from the input text, giving the output and exit
 * status to compare against. One cursor moves through the text: a block's words and operands are
 * gathered up to END, then its values are read one by one and the whole program is run on a fresh
 * stack for each. A failing run only yields an ERROR line, while malformed input ends everything
 * with status 1 and keeps the output built so far.
 */
#include "reference.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

class items {
 public:
  explicit items(std::string_view text) : text_(text) {}

  std::optional<std::string> word() {
    skip_blanks();
    if (at_ == text_.size()) return std::nullopt;
    std::size_t start = at_;
    while (at_ < text_.size() && !blank(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  // scanf's "%d", refusing what does not fit 32 bits.
  std::optional<std::int64_t> integer() {
    skip_blanks();
    bool negative = false;
    // The sign is consumed even when no digit follows, and reading stops at the first non-digit,
    // so "12ADD" gives 12 and leaves ADD as the next word.
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) negative = text_[at_++] == '-';
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_, ++digits) {
      magnitude = magnitude * 10 + (text_[at_] - '0');
      // Checked at each digit so that the 64-bit magnitude cannot overflow, however long the item.
      // 2147483648 itself passes here, as it is valid after a minus sign; the check below refuses
      // it without one.
      if (magnitude > 2147483648) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    std::int64_t v = negative ? -magnitude : magnitude;
    if (v > 2147483647) return std::nullopt;
    return v;
  }

 private:
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
  void skip_blanks() {
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

struct failure {};

std::int64_t pop(std::vector<std::int64_t>& stack) {
  if (stack.empty()) throw failure{};
  std::int64_t v = stack.back();
  stack.pop_back();
  return v;
}

// The bound for ADD, SUB and MUL, tighter than 32 bits: 1000000000 passes, 1000000001 fails.
std::int64_t limited(std::int64_t v) {
  if (v > 1000000000 || v < -1000000000) throw failure{};
  return v;
}

// The bound for INV and DIV: negating -2147483648, or dividing it by -1, gives 2147483648 and
// fails.
std::int64_t fits(std::int64_t v) {
  if (v > 2147483647 || v < -2147483648LL) throw failure{};
  return v;
}

std::string run(const std::vector<std::string>& program, const std::vector<std::int64_t>& operands, std::int64_t value) {
  std::vector<std::int64_t> stack{value};
  // Index of the next operand, advanced once per NUM, in step with how the operands were gathered.
  std::size_t a = 0;
  try {
    for (const std::string& w : program) {
      // The operand check comes before the instruction touches the stack.
      auto need = [&](std::size_t k) {
        if (stack.size() < k) throw failure{};
      };
      if (w == "NUM") {
        stack.push_back(operands[a++]);
      } else if (w == "POP") {
        need(1);
        pop(stack);
      } else if (w == "INV") {
        need(1);
        stack.push_back(fits(-pop(stack)));
      } else if (w == "DUP") {
        need(1);
        stack.push_back(stack.back());
      } else if (w == "SWP") {
        need(2);
        std::int64_t x = pop(stack);
        std::int64_t y = pop(stack);
        stack.push_back(x);
        stack.push_back(y);
      } else if (w == "ADD" || w == "SUB" || w == "MUL" || w == "DIV" || w == "MOD") {
        need(2);
        // The top of the stack is the right-hand operand: 10 with NUM 3 SUB gives 10 - 3 = 7.
        std::int64_t x = pop(stack);
        std::int64_t y = pop(stack);
        if (w == "ADD") stack.push_back(limited(y + x));
        if (w == "SUB") stack.push_back(limited(y - x));
        if (w == "MUL") stack.push_back(limited(y * x));
        if ((w == "DIV" || w == "MOD") && x == 0) throw failure{};
        if (w == "DIV") stack.push_back(fits(y / x));
        if (w == "MOD") stack.push_back(y % x);
      }
    }
    // Words that match no instruction do nothing, but a run must end with exactly one value.
    if (stack.size() != 1) throw failure{};
  } catch (const failure&) {
    return "ERROR\n";
  }
  return std::to_string(stack[0]) + "\n";
}

}  // namespace

reference_result reference(std::string_view input) {
  items in(input);
  std::string out;
  for (;;) {
    std::optional<std::string> w = in.word();
    if (!w) return {out, 1};
    if (*w == "QUIT") return {out, 0};
    std::vector<std::string> program;
    std::vector<std::int64_t> operands;
    // QUIT ends the input only as a block's first word; in here it is an ordinary word.
    while (*w != "END") {
      program.push_back(*w);
      if (*w == "NUM") {
        std::optional<std::int64_t> k = in.integer();
        if (!k) return {out, 1};
        operands.push_back(*k);
      }
      w = in.word();
      if (!w) return {out, 1};
    }
    std::optional<std::int64_t> count = in.integer();
    if (!count) return {out, 1};
    // A zero or negative count runs nothing, leaving just the block's empty line.
    for (std::int64_t i = 0; i < *count; ++i) {
      std::optional<std::int64_t> v = in.integer();
      if (!v) return {out, 1};
      out += run(program, operands, *v);
    }
    out += "\n";
  }
}
