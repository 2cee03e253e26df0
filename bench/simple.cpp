// A plain interpreter of the same input, as one would write it in an
// afternoon: the benchmark's yardstick for what the batch executor, the
// pipeline and the vector kernels buy. It reads the whole input into
// memory, turns each block's program into a vector of opcodes once, and
// runs that vector through a switch for every value on a small stack of
// its own. On well-formed input it writes what stackvm writes, byte for
// byte; on malformed input it stops with one line on standard error and
// status 1, without stackvm's diagnostics.
//
//   simple [FILE]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kLimit = 1'000'000'000;
constexpr std::size_t kReadSize = 1 << 20;
constexpr std::size_t kFlushAt = 1 << 16;

enum class Op : std::uint8_t { Num, Pop, Inv, Dup, Swp, Add, Sub, Mul, Div, Mod };

struct Instruction {
  Op op;
  std::int32_t operand;  // NUM's
};

[[noreturn]] void malformed(const char* what) {
  std::fprintf(stderr, "simple: malformed input: %s\n", what);
  std::exit(1);
}

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The input, read item by item. An integer ends at its first byte that is
// not a digit, so the rest of that word is the next item.
class Scanner {
 public:
  explicit Scanner(std::string text) : text_(std::move(text)) {}

  // The next run of non-blank bytes; empty at the end of the input.
  std::string_view word() {
    skip_blanks();
    std::size_t start = pos_;
    while (pos_ < text_.size() && !blank(text_[pos_])) ++pos_;
    return std::string_view(text_).substr(start, pos_ - start);
  }

  std::int32_t integer() {
    skip_blanks();
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) negative = text_[pos_++] == '-';
    std::size_t start = pos_;
    std::int64_t magnitude = 0;
    bool too_large = false;
    for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_) {
      magnitude = magnitude * 10 + (text_[pos_] - '0');
      if (magnitude > std::int64_t{1} << 31) {
        too_large = true;
        magnitude = std::int64_t{1} << 31;
      }
    }
    if (pos_ == start) malformed("expected an integer");
    std::int64_t value = negative ? -magnitude : magnitude;
    if (too_large || value > std::numeric_limits<std::int32_t>::max()) malformed("integer beyond 32 bits");
    return static_cast<std::int32_t>(value);
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && blank(text_[pos_])) ++pos_;
  }

  std::string text_;
  std::size_t pos_ = 0;
};

class Output {
 public:
  ~Output() { flush(); }

  void value(std::int32_t v) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    buffer_.append(digits, end);
    line();
  }
  void error() {
    buffer_ += "ERROR";
    line();
  }
  void line() {
    buffer_ += '\n';
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
      std::perror("simple: write error");
      std::exit(1);
    }
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// Turns the words of a program, from its first, already read, up to END,
// into opcodes, and returns how deep its stack may grow.
std::size_t compile(Scanner& in, std::string_view w, std::vector<Instruction>& code) {
  code.clear();
  std::size_t depth = 1;
  for (; w != "END"; w = in.word()) {
    if (w.empty()) malformed("expected an instruction or END");
    if (w == "NUM") code.push_back({Op::Num, in.integer()});
    else if (w == "POP") code.push_back({Op::Pop, 0});
    else if (w == "INV") code.push_back({Op::Inv, 0});
    else if (w == "DUP") code.push_back({Op::Dup, 0});
    else if (w == "SWP") code.push_back({Op::Swp, 0});
    else if (w == "ADD") code.push_back({Op::Add, 0});
    else if (w == "SUB") code.push_back({Op::Sub, 0});
    else if (w == "MUL") code.push_back({Op::Mul, 0});
    else if (w == "DIV") code.push_back({Op::Div, 0});
    else if (w == "MOD") code.push_back({Op::Mod, 0});
    // Any other word does nothing.
    else continue;
    depth += code.back().op == Op::Num || code.back().op == Op::Dup;
  }
  return depth;
}

bool within_limit(std::int64_t r) { return r >= -kLimit && r <= kLimit; }

// Runs the program on one value; false if the run fails. The stack has room
// for the value and every push.
bool run(const std::vector<Instruction>& code, std::int32_t value, std::int32_t* stack, std::int32_t& result) {
  std::size_t n = 0;
  stack[n++] = value;
  for (const Instruction& in : code) {
    switch (in.op) {
      case Op::Num:
        stack[n++] = in.operand;
        break;
      case Op::Pop:
        if (n < 1) return false;
        --n;
        break;
      case Op::Inv:
        if (n < 1 || stack[n - 1] == std::numeric_limits<std::int32_t>::min()) return false;
        stack[n - 1] = -stack[n - 1];
        break;
      case Op::Dup:
        if (n < 1) return false;
        stack[n] = stack[n - 1];
        ++n;
        break;
      case Op::Swp:
        if (n < 2) return false;
        std::swap(stack[n - 1], stack[n - 2]);
        break;
      case Op::Add:
      case Op::Sub:
      case Op::Mul: {
        if (n < 2) return false;
        std::int64_t y = stack[n - 2], x = stack[n - 1];
        std::int64_t r = in.op == Op::Add ? y + x : in.op == Op::Sub ? y - x : y * x;
        if (!within_limit(r)) return false;
        stack[n - 2] = static_cast<std::int32_t>(r);
        --n;
        break;
      }
      case Op::Div:
      case Op::Mod: {
        if (n < 2) return false;
        std::int64_t y = stack[n - 2], x = stack[n - 1];
        if (x == 0) return false;
        std::int64_t r = in.op == Op::Div ? y / x : y % x;
        if (r > std::numeric_limits<std::int32_t>::max()) return false;
        stack[n - 2] = static_cast<std::int32_t>(r);
        --n;
        break;
      }
    }
  }
  if (n != 1) return false;
  result = stack[0];
  return true;
}

std::string read_all(int fd, const char* name) {
  std::string text;
  for (;;) {
    std::size_t had = text.size();
    text.resize(had + kReadSize);
    ssize_t got = read(fd, text.data() + had, kReadSize);
    text.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got == 0) return text;
    if (got < 0 && errno != EINTR) {
      std::fprintf(stderr, "simple: %s: %s\n", name, std::strerror(errno));
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: simple [FILE]\n");
    return 2;
  }
  int fd = 0;
  const char* name = "standard input";
  if (argc == 2 && std::strcmp(argv[1], "-") != 0) {
    name = argv[1];
    fd = open(name, O_RDONLY);
    if (fd < 0) {
      std::fprintf(stderr, "simple: %s: %s\n", name, std::strerror(errno));
      return 1;
    }
  }
  Scanner in(read_all(fd, name));
  Output out;
  std::vector<Instruction> code;
  std::vector<std::int32_t> stack;
  for (;;) {
    std::string_view first = in.word();
    if (first == "QUIT") break;
    stack.resize(compile(in, first, code));
    std::int32_t count = in.integer();
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t result;
      if (run(code, in.integer(), stack.data(), result)) out.value(result);
      else out.error();
    }
    out.line();
  }
  out.flush();
  if (std::fflush(stdout) != 0) {
    std::perror("simple: write error");
    return 1;
  }
  return 0;
}
