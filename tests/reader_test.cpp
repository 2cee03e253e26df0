// The scanner and readprogram, over every buffer size that splits items.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"
#include "random.h"
#include "reader.h"
#include "simd/implementation.h"

namespace {

using stackvm::malformed_input;
using stackvm::memory_source;
using stackvm::scanner;

// Reads the input as words and integers, the kind of each item given by
// pattern ('w' or 'i'), and returns them as text, one per line.
std::string items(const std::string& input, const std::string& pattern, std::size_t capacity) {
  memory_source in(input);
  scanner sc(in, capacity, [] {});
  std::string r;
  for (char kind : pattern) {
    if (kind == 'w') {
      std::string_view w;
      r += sc.word(w) ? std::string(w) : "<end>";
    } else {
      r += std::to_string(sc.integer());
    }
    r += '\n';
  }
  return r;
}

TEST(scanner, cuts_items_alike_at_every_buffer_size) {
  const std::string input = "  NUM -12ADD\n+7 0000000000000000000042\tabcdefghijklmnop -2147483648 2147483647";
  const std::string expected = "NUM\n-12\nADD\n7\n42\nabcdefghijklmnop\n-2147483648\n2147483647\n<end>\n";
  for (std::size_t capacity = 1; capacity <= input.size() + 1; ++capacity) {
    EXPECT_EQ(items(input, "wiwiiwiiw", capacity), expected) << "capacity " << capacity;
  }
}

TEST(scanner, reports_faults_alike_at_every_buffer_size) {
  struct fault {
    std::string input;
    std::string found;
    bool at_end;
    long line;
  };
  const fault faults[] = {
      {"\n\n  x1", "x1", false, 3},  {"-", "-", false, 1},     {"+-1", "+-1", false, 1},
      {"99999999999", "99999999999", false, 1}, {"-2147483649z", "-2147483649", false, 1},
      {" \n ", "", true, 2},         {"\n\n", "", true, 2},      {"", "", true, 1},
  };
  for (const fault& f : faults) {
    for (std::size_t capacity = 1; capacity <= f.input.size() + 1; ++capacity) {
      memory_source in(f.input);
      scanner sc(in, capacity, [] {});
      try {
        sc.integer();
        ADD_FAILURE() << "no fault for '" << f.input << "'";
      } catch (const malformed_input& e) {
        EXPECT_EQ(e.found, f.found) << f.input << ", capacity " << capacity;
        EXPECT_EQ(e.at_end, f.at_end) << f.input;
        EXPECT_EQ(e.line, f.line) << f.input << ", capacity " << capacity;
      }
    }
  }
}

// Integers of every length, with and without a sign, followed by every kind
// of byte, against strtoll.
TEST(scanner, integers_of_every_length) {
  const std::string followers[] = {"\n", " ", "x", "/", ":", "\xfa", "\xff", "-"};
  random_numbers random(42);
  for (int length = 1; length <= 12; ++length) {
    for (int trial = 0; trial < 50; ++trial) {
      std::string digits;
      for (int i = 0; i < length; ++i) digits += static_cast<char>('0' + random.below(10));
      for (const char* sign : {"", "-", "+"}) {
        for (const std::string& next : followers) {
          std::string item = sign + digits;
          std::string input = item + next + "        ";
          memory_source in(input);
          scanner sc(in, 64, [] {});
          long long expected = std::strtoll(item.c_str(), nullptr, 10);
          if (expected < INT32_MIN || expected > INT32_MAX) {
            EXPECT_THROW(sc.integer(), malformed_input) << item;
          } else {
            EXPECT_EQ(sc.integer(), expected) << item << " then " << next;
          }
        }
      }
    }
  }
}

TEST(scanner, buffered_integer_never_reads_more) {
  memory_source in("12 345");
  int refills = 0;
  scanner sc(in, 4, [&refills] { ++refills; });
  std::int32_t v = 0;
  EXPECT_FALSE(sc.buffered_integer(v));  // nothing buffered yet
  EXPECT_EQ(refills, 0);
  EXPECT_EQ(sc.integer(), 12);
  EXPECT_EQ(refills, 1);
  EXPECT_FALSE(sc.buffered_integer(v));  // "34" of "345" ends the buffer
  EXPECT_EQ(refills, 1);
  EXPECT_EQ(sc.integer(), 345);
}

TEST(scanner, words_of_any_length) {
  const std::string big(100000, 'w');
  const std::string input = big + " x";
  memory_source in(input);
  scanner sc(in, 7, [] {});
  std::string_view w;
  ASSERT_TRUE(sc.word(w));
  EXPECT_EQ(w, big);
  ASSERT_TRUE(sc.word(w));
  EXPECT_EQ(w, "x");
  EXPECT_FALSE(sc.word(w));
}

TEST(readprogram, fills_program_and_parametre) {
  memory_source in("NUM 5 quit NUM\n-7 QUIT END 3 QUIT extra");
  scanner sc(in, scanner::default_capacity, [] {});
  stackvm::block b;
  ASSERT_TRUE(stackvm::readprogram(sc, b));
  using stackvm::opcode;
  EXPECT_EQ(b.program, (std::vector<opcode>{opcode::NUM, opcode::none, opcode::NUM, opcode::none}));
  EXPECT_EQ(b.parametre, (std::vector<std::int64_t>{5, -7}));
  EXPECT_EQ(sc.integer(), 3);
  EXPECT_FALSE(stackvm::readprogram(sc, b));
  EXPECT_TRUE(b.program.empty());
  EXPECT_TRUE(b.parametre.empty());
}

// Asked to, it keeps the line of every word and the text of those that name
// no instruction, for the reports that point at them.
TEST(readprogram, records_lines_and_words_that_name_nothing) {
  memory_source in("NUM 5 quit\nNUM\n-7 QUIT DUP END 0 QUIT");
  scanner sc(in, scanner::default_capacity, [] {});
  stackvm::block b;
  ASSERT_TRUE(stackvm::readprogram(sc, b, true));
  EXPECT_EQ(b.lines, (std::vector<long>{1, 1, 2, 3, 3}));
  ASSERT_EQ(b.unnamed.size(), 2u);
  EXPECT_EQ(b.unnamed[0].index, 1u);
  EXPECT_EQ(b.unnamed[0].text, "quit");
  EXPECT_EQ(b.unnamed[1].index, 3u);
  EXPECT_EQ(b.unnamed[1].text, "QUIT");
}

// What readprogram made of an input, and where it left the scanner: the
// next integer and its line, or the fault.
std::string read_back(scanner& sc, bool record_lines) {
  stackvm::block b;
  std::string r;
  try {
    r += stackvm::readprogram(sc, b, record_lines) ? "program" : "quit";
    for (const stackvm::opcode op : b.program) r += " " + std::to_string(static_cast<int>(op));
    r += " /";
    for (const std::int64_t k : b.parametre) r += " " + std::to_string(k);
    r += " / " + std::to_string(sc.integer()) + " on line " + std::to_string(sc.line());
  } catch (const malformed_input& e) {
    r += std::string(" fault: ") + e.expected + " '" + e.found + "' " + std::to_string(e.at_end) +
         std::to_string(e.cut) + " line " + std::to_string(e.line);
  }
  return r;
}

// Random programs of words one byte from an instruction, words of one to
// five bytes and of more than a window, NUMs glued to what follows, odd
// operands and blanks: without lines to record, where whole windows of
// words are passed over at once, every implementation reads what the
// word-at-a-time reading with lines does, at buffer sizes that cut words
// and windows anywhere, and in place.
TEST(readprogram, reads_alike_a_window_or_a_word_at_a_time) {
  const std::string words[] = {
      "NUM", "POP", "INV", "DUP", "SWP", "ADD", "SUB", "MUL", "DIV", "MOD", "ADd", "aDD", std::string("AD\0", 3),
      "\xc1" "DD", "ADDD", "AD", "A", "ENDD", "EN", "NUMM", "NU", "QUIT", "END\xff", "NUM5", std::string(70, 'W'),
  };
  const std::string operands[] = {"0", "-0", "7", "-2147483648", "2147483647", "+5", "0000000000012", "12ADD",
                                  "5END", "1234567890", "2147483648", "-", "x"};
  const char* blanks[] = {" ", " ", " ", "\n", "\t", "  \r\n", "\v\f"};
  random_numbers random(22);
  for (int round = 0; round < 3000; ++round) {
    std::string text = random.one_in(50) ? "QUIT" : "";
    const std::size_t length = random.one_in(4) ? random.below(400) : random.below(20);
    for (std::size_t i = 0; i < length; ++i) {
      text += random.pick(words);
      if (text.ends_with("NUM") && !random.one_in(20)) text += random.pick(blanks) + random.pick(operands);
      text += random.pick(blanks);
    }
    if (!random.one_in(30)) text += std::string("END") + random.pick(blanks) + "42" + random.pick(blanks);
    memory_source exact_in(text);
    scanner exact(exact_in, scanner::default_capacity, [] {});
    const std::string expected = read_back(exact, true);
    for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
      for (const std::size_t capacity : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{100}, std::size_t{300}}) {
        memory_source in(text);
        scanner sc(in, capacity, [] {}, *simd);
        ASSERT_EQ(read_back(sc, false), expected) << simd->name << ", capacity " << capacity << ": " << text;
      }
      scanner whole(text, *simd);
      ASSERT_EQ(read_back(whole, false), expected) << simd->name << ", in place: " << text;
    }
  }
}

TEST(readprogram, reads_a_program_of_a_million_words) {
  std::string text = "NUM 1 INV\n";
  for (int i = 1; i < 500000; ++i) text += i % 1000 == 0 ? "NUM -2147483648\nPOP\n" : "DUP ADD\n";
  text += "END 0 QUIT";
  for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
    scanner sc(text, *simd);
    stackvm::block b;
    ASSERT_TRUE(stackvm::readprogram(sc, b));
    ASSERT_EQ(b.program.size(), 1000000u) << simd->name;
    ASSERT_EQ(b.parametre.size(), 500u) << simd->name;
    EXPECT_EQ(b.parametre.back(), -2147483648) << simd->name;
    EXPECT_EQ(sc.integer(), 0);
    EXPECT_EQ(sc.line(), 500500);  // a line a pair of words, two for the 499 NUM -2147483648 POP
  }
}

}  // namespace
