// The parser and formatter of every implementation the CPU runs, against
// obvious byte-by-byte versions, on random runs of items, cut at every
// length into exactly sized buffers so that the sanitizers see any read or
// write beyond them.
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "random.h"
#include "simd/decimal.h"
#include "simd/implementation.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// What every parser must return.
stackvm::parsed reference_parse(const char* p, const char* end, std::vector<std::int32_t>& out, std::size_t max) {
  stackvm::parsed r{p, 0, 0};
  while (r.count < max) {
    const char* q = r.pos;
    long lines = 0;
    for (; q < end && blank(*q); ++q) lines += *q == '\n';
    bool negative = q < end && *q == '-';
    q += negative;
    const char* digits = q;
    while (q < end && digit(*q)) ++q;
    if (q == end || q == digits || q - digits > 10) break;
    long long v = 0;
    std::from_chars(digits, q, v);
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) break;
    out.push_back(static_cast<std::int32_t>(v));
    ++r.count;
    r.pos = q;
    r.lines += lines;
  }
  return r;
}

std::string reference_format(const std::vector<std::int32_t>& values, const std::vector<std::uint8_t>& failed) {
  std::string r;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (failed[i]) {
      r += "ERROR\n";
    } else {
      char b[16];
      r.append(b, std::to_chars(b, b + sizeof b, values[i]).ptr);
      r += '\n';
    }
  }
  return r;
}

// The text with its blanks and other bytes shown, for failure messages.
std::string shown(const std::string& text) {
  std::string r;
  for (char c : text) {
    const char* names[] = {"\\t", "\\n", "\\v", "\\f", "\\r"};
    if (c >= '\t' && c <= '\r') {
      r += names[c - '\t'];
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      r += "\\x80";
    } else {
      r += c;
    }
  }
  return r;
}

// Runs of items as the input holds them, most of them plain integers of
// any length, with now and then one that the fast parsers must leave alone.
std::string random_run(random_numbers& random) {
  auto digits = [&](std::size_t n) {
    std::string d;
    for (std::size_t i = 0; i < n; ++i) d += static_cast<char>('0' + random.below(10));
    return d;
  };
  const char blanks[] = " \t\n\v\f\r";
  std::string s;
  std::size_t items = 1 + random.below(30);
  for (std::size_t i = 0; i < items; ++i) {
    std::size_t gap = random.one_in(8) ? random.below(80) : random.below(3);
    for (std::size_t g = 0; g < gap; ++g) {
      s += random.one_in(3) ? blanks[random.below(6)] : (random.one_in(2) ? '\n' : ' ');
    }
    std::size_t kind = random.below(40);
    if (kind == 0) {
      s += '+' + digits(1 + random.below(5));
    } else if (kind == 1) {
      s += digits(11 + random.below(2));  // too long
    } else if (kind == 2) {
      s += std::to_string(random.between(2147483648, 2147484647));  // out of range
    } else if (kind == 3) {
      s += "-2147483648";
    } else if (kind == 4) {
      s += "-2147483649";
    } else if (kind == 5) {
      s += std::string(1 + random.below(12), '0') + digits(random.below(4));  // leading zeros
    } else if (kind == 6) {
      s += digits(1 + random.below(4)) + "xyz-+"[random.below(5)];  // a byte ends it that no run holds
    } else if (kind == 7) {
      s += random.one_in(2) ? "-" : "--1";
    } else if (kind == 8) {
      s += digits(60 + random.below(20));  // across a whole window
    } else if (kind == 9) {
      s += std::string(1, static_cast<char>(128 + random.below(128)));
    } else {
      if (random.one_in(2)) s += '-';
      s += digits(1 + random.below(10));
    }
  }
  return s;
}

// Each implementation against the reference on every prefix of text, copied
// to a buffer of exactly its size, for several limits on the count.
void every_parser_agrees_on(const std::string& text) {
  std::vector<std::int32_t> expected;
  std::vector<std::int32_t> got;
  for (std::size_t size = 0; size <= text.size(); ++size) {
    auto buf = std::make_unique<char[]>(size == 0 ? 1 : size);
    std::memcpy(buf.get(), text.data(), size);
    const char* p = buf.get();
    for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                            std::size_t{8}, std::size_t{9}, std::size_t{17}, std::size_t{1000}}) {
      expected.clear();
      stackvm::parsed want = reference_parse(p, p + size, expected, max);
      for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
        got.assign(max + 1, 77);
        stackvm::parsed r = simd->parse(p, p + size, got.data(), max);
        auto where = [&] {
          return std::string(simd->name) + " on \"" + shown(text.substr(0, size)) + "\" max " + std::to_string(max);
        };
        ASSERT_EQ(r.count, want.count) << where();
        ASSERT_EQ(r.pos - p, want.pos - p) << where();
        ASSERT_EQ(r.lines, want.lines) << where();
        ASSERT_EQ(got[max], 77) << where();
        got.resize(r.count);
        ASSERT_EQ(got, expected) << where();
      }
    }
  }
}

TEST(decimal, every_parser_agrees_with_the_reference) {
  random_numbers random(42);
  for (int run = 0; run < 300; ++run) {
    every_parser_agrees_on(random_run(random));
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Long runs of items between single blanks, most of them short, so that a
// window of the input holds many whole ones and cuts others at either end:
// a sign, a ninth or tenth digit, a limit on the count anywhere in between.
TEST(decimal, every_parser_agrees_on_dense_runs) {
  random_numbers random(5);
  const char blanks[] = " \t\n\v\f\r";
  const char* const odd[] = {"2147483647", "-2147483648", "2147483648", "-2147483649", "4294967295", "9999999999",
                             "12345678901", "0000000000", "-0", "-", "+1", "1-2", "7x", "--3", "8\x01", "\x1f", "5\x0e"};
  for (int run = 0; run < 120; ++run) {
    std::string s;
    const std::size_t items = 20 + random.below(100);
    // In some runs every item is short, in others any length up to ten.
    const std::size_t longest = random.one_in(2) ? 10 : 3;
    const std::size_t odds = random.one_in(3) ? 0 : 30 + random.below(60);
    for (std::size_t i = 0; i < items; ++i) {
      if (i > 0 || random.one_in(2)) s += random.one_in(4) ? blanks[random.below(6)] : (random.one_in(2) ? '\n' : ' ');
      if (odds != 0 && random.one_in(odds)) {
        s += random.pick(odd);
        continue;
      }
      if (random.one_in(3)) s += '-';
      const std::size_t length = 1 + random.below(longest);
      for (std::size_t d = 0; d < length; ++d) s += static_cast<char>('0' + random.below(10));
    }
    s += '\n';
    every_parser_agrees_on(s);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(decimal, every_formatter_agrees_with_the_reference) {
  random_numbers random(7);
  // The ends of the range, and either side of every power of ten, where
  // the count of digits changes, and of every power of two, from whose
  // highest bit a formatter may guess it.
  std::vector<std::int32_t> special = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0};
  for (std::int64_t p = 1; p <= INT32_MAX; p *= 10) {
    for (std::int64_t m : {p - 1, p, p + 1}) {
      special.push_back(static_cast<std::int32_t>(m));
      special.push_back(static_cast<std::int32_t>(-m));
    }
  }
  for (std::int64_t p = 1; p <= INT32_MAX; p *= 2) {
    special.push_back(static_cast<std::int32_t>(p));
    special.push_back(static_cast<std::int32_t>(p - 1));
    special.push_back(static_cast<std::int32_t>(-p));
  }
  for (int round = 0; round < 400; ++round) {
    // Every other round, lines of at most six digits, as most results are,
    // now and then beside one just past them.
    const bool short_lines = round % 2 == 1;
    for (std::size_t count = 0; count <= 40; ++count) {
      std::vector<std::int32_t> values(count);
      std::vector<std::uint8_t> failed(count);
      for (std::size_t i = 0; i < count; ++i) {
        if (short_lines) {
          const std::int32_t edges[] = {999999, -999999, 1000000, -1000000, 0, 9, -10, 99999, -100000};
          values[i] = random.one_in(30) ? random.pick(edges)
                                        : static_cast<std::int32_t>(random.between(-999999, 999999));
          failed[i] = random.one_in(5) ? static_cast<std::uint8_t>(random.between(1, 255)) : 0;
          continue;
        }
        switch (random.below(4)) {
          case 0: values[i] = special[random.below(special.size())]; break;
          case 1: values[i] = static_cast<std::int32_t>(random.between(-30000, 30000)); break;
          case 2: values[i] = static_cast<std::int32_t>(random.bits()); break;
          default: {
            // Any number of digits.
            std::int64_t m = 1;
            for (auto n = random.below(10); n > 0; --n) m *= 10;
            values[i] = static_cast<std::int32_t>(random.between(0, m - 1) * (random.one_in(2) ? 1 : -1));
          }
        }
        failed[i] = random.one_in(5) ? static_cast<std::uint8_t>(random.between(1, 255)) : 0;
      }
      const std::string expected = reference_format(values, failed);
      for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
        auto out = std::make_unique<char[]>(count * stackvm::max_line);
        char* end = simd->format(values.data(), failed.data(), count, out.get());
        ASSERT_EQ(std::string(out.get(), end), expected) << simd->name << " with " << count << " lines";
      }
    }
  }
}

}  // namespace
