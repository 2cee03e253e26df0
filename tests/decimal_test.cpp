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
#include <random>
#include <string>
#include <utility>
#include <vector>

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
std::string random_run(std::mt19937_64& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
    return d;
  };
  const char blanks[] = " \t\n\v\f\r";
  std::string s;
  int items = 1 + pick(30);
  for (int i = 0; i < items; ++i) {
    int gap = pick(8) == 0 ? pick(80) : pick(3);
    for (int g = 0; g < gap; ++g) s += pick(3) == 0 ? blanks[pick(6)] : (pick(2) ? '\n' : ' ');
    int kind = pick(40);
    if (kind == 0) {
      s += '+' + digits(1 + pick(5));
    } else if (kind == 1) {
      s += digits(11 + pick(2));  // too long
    } else if (kind == 2) {
      s += std::to_string(2147483648LL + pick(1000));  // out of range
    } else if (kind == 3) {
      s += "-2147483648";
    } else if (kind == 4) {
      s += "-2147483649";
    } else if (kind == 5) {
      s += std::string(static_cast<std::size_t>(1 + pick(12)), '0') + digits(pick(4));  // leading zeros
    } else if (kind == 6) {
      s += digits(1 + pick(4)) + "xyz-+"[pick(5)];  // a byte ends it that no run holds
    } else if (kind == 7) {
      s += pick(2) ? "-" : "--1";
    } else if (kind == 8) {
      s += digits(60 + pick(20));  // across a whole window
    } else if (kind == 9) {
      s += std::string(1, static_cast<char>(128 + pick(128)));
    } else {
      if (pick(2)) s += '-';
      s += digits(1 + pick(10));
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
  std::mt19937_64 rng(42);
  for (int run = 0; run < 300; ++run) {
    every_parser_agrees_on(random_run(rng));
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Long runs of items between single blanks, most of them short, so that a
// window of the input holds many whole ones and cuts others at either end:
// a sign, a ninth or tenth digit, a limit on the count anywhere in between.
TEST(decimal, every_parser_agrees_on_dense_runs) {
  std::mt19937_64 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char blanks[] = " \t\n\v\f\r";
  const char* const odd[] = {"2147483647", "-2147483648", "2147483648", "-2147483649", "4294967295", "9999999999",
                             "12345678901", "0000000000", "-0", "-", "+1", "1-2", "7x", "--3", "8\x01", "\x1f", "5\x0e"};
  for (int run = 0; run < 120; ++run) {
    std::string s;
    const int items = 20 + pick(100);
    // In some runs every item is short, in others any length up to ten.
    const int longest = pick(2) ? 3 : 10;
    const int odds = pick(3) == 0 ? 0 : 30 + pick(60);
    for (int i = 0; i < items; ++i) {
      if (i > 0 || pick(2)) s += pick(4) ? (pick(2) ? '\n' : ' ') : blanks[pick(6)];
      if (odds != 0 && pick(odds) == 0) {
        s += odd[pick(static_cast<int>(std::size(odd)))];
        continue;
      }
      if (pick(3) == 0) s += '-';
      const int length = 1 + pick(longest);
      for (int d = 0; d < length; ++d) s += static_cast<char>('0' + pick(10));
    }
    s += '\n';
    every_parser_agrees_on(s);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(decimal, every_formatter_agrees_with_the_reference) {
  std::mt19937_64 rng(7);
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
          values[i] = rng() % 30 == 0 ? edges[rng() % std::size(edges)]
                                      : static_cast<std::int32_t>(rng() % 1999999) - 999999;
          failed[i] = rng() % 5 == 0 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
          continue;
        }
        switch (rng() % 4) {
          case 0: values[i] = special[rng() % special.size()]; break;
          case 1: values[i] = static_cast<std::int32_t>(rng() % 60001) - 30000; break;
          case 2: values[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng())); break;
          default: {
            // Any number of digits.
            std::int64_t m = 1;
            for (auto n = rng() % 10; n > 0; --n) m *= 10;
            values[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(m)) *
                                                  (rng() % 2 ? 1 : -1));
          }
        }
        failed[i] = rng() % 5 == 0 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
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
