// The input stage's passes over the buffer, in every implementation,
// against reading the same bytes exactly with the scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"
#include "pipeline/skims.h"
#include "random.h"
#include "reader.h"

using stackvm::malformed_input;
using stackvm::memory_source;
using stackvm::scanner;

namespace {

// skim_integers passes over what integer() would read, in every implementation:
// the bytes it gives hold exactly the integers a plain scan reads first, and
// it stops short of max only before an item that is not plainly an integer
// or that reaches the end of the buffer. Copying, it gives those bytes
// where it was asked to, writing nothing past the room it had there, and
// the room ends the buffer as far as the pass is concerned.
TEST(skims, of_values_agree_with_integer_in_every_implementation) {
  const char* const pieces[] = {"0", "7", "-12", "+5", "999999999", "-999999999", "2147483647", "-2147483648",
                                "2147483648", "0000000000000042", "12345678901", "-", "+", "--1", "1-2", "5x",
                                "x", "\xff", "007"};
  const char* const blanks[] = {" ", "\n", "\t", "\r\n", "  \n ", "\v\f"};
  random_numbers random(99);
  for (int trial = 0; trial < 400; ++trial) {
    std::string input = trial % 3 == 0 ? "\n " : "";
    int items = 1 + static_cast<int>(random.below(300));
    bool plain = trial % 2 == 0;  // mostly values the fast path takes
    for (int i = 0; i < items; ++i) {
      if (plain || !random.one_in(10)) {
        input += std::to_string(random.between(-1000000, 1000000));
      } else {
        input += random.pick(pieces);
      }
      input += random.pick(blanks);
    }
    std::size_t max = 1 + random.below(400);
    // Mostly room for the whole input, sometimes for a part of it.
    std::size_t room = random.one_in(4) ? random.below(input.size() + 1) : input.size();
    bool copying = trial % 4 >= 2;
    for (const stackvm::simd::implementation* v : stackvm::simd::supported()) {
      std::string where = std::string(v->name) + ", trial " + std::to_string(trial) +
                          (copying ? ", copying into " + std::to_string(room) : "");
      scanner sc(std::string_view(input), *v);  // in place, so that its position is one in input
      // In use the first value of a run is read by integer(), which may
      // raise; the pass starts after it.
      std::int32_t first = 0;
      try {
        if (!sc.buffered_integer(first)) continue;
      } catch (const malformed_input&) {
        continue;
      }
      std::string_view run;
      constexpr char untouched = '#';
      std::string copy(room + 64, untouched);
      std::size_t k = copying ? stackvm::skim_integers(sc, *v, max, run, copy.data(), room) : stackvm::skim_integers(sc, *v, max, run);
      ASSERT_LE(k, max) << where;
      if (copying) {
        ASSERT_LE(run.size(), room) << where;
        EXPECT_EQ(copy.substr(0, run.size()), run) << where;
        EXPECT_EQ(copy.find_first_not_of(untouched, room), std::string::npos) << where << ": written past the room";
      }
      // The same integers, read plainly from the start.
      memory_source again(input);
      scanner plain_sc(again, 64, [] {}, *v);
      ASSERT_EQ(plain_sc.integer(), first) << where;
      const std::string run_text = std::string(run) + " ";
      memory_source part(run_text);
      scanner run_sc(part, 64, [] {}, *v);
      for (std::size_t i = 0; i < k; ++i) {
        try {
          ASSERT_EQ(run_sc.integer(), plain_sc.integer()) << where << ", item " << i;
        } catch (const malformed_input& e) {
          FAIL() << where << ", item " << i << " of " << k << ": '" << e.found << "' is no integer";
        }
      }
      std::string_view rest_of_run;
      ASSERT_FALSE(run_sc.word(rest_of_run)) << where << ": the run holds more than its integers";
      // The lines passed over are counted.
      auto at = static_cast<std::size_t>(sc.position() - input.data());
      EXPECT_EQ(sc.line(), 1 + std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at), '\n'))
          << where;
      if (k < max) {
        // It stopped at an item that is no integer, or that ends the input
        // and so may go on in a later read.
        std::string_view tail = std::string_view(input).substr(at);
        if (copying) tail = tail.substr(0, static_cast<std::size_t>(run.data() - input.data()) + room - at);
        bool ends_input = tail.find_first_of(" \n\t\r\v\f") == std::string_view::npos;
        bool fails = false;
        try {
          plain_sc.integer();
        } catch (const malformed_input&) {
          fails = true;
        }
        EXPECT_TRUE(fails || ends_input) << where << " stopped at '" << tail.substr(0, 12) << "'";
      }
    }
  }
}

// A block's last values share their window with what follows, such as the
// next block's program: the pass takes them up to the last one asked for,
// and an item among them that is no integer stops it wherever it falls.
TEST(skims, of_values_stop_at_an_odd_item_among_the_last_ones) {
  const char* const odd[] = {"x", "-", "--1", "DUP", "2147483648"};
  for (const stackvm::simd::implementation* v : stackvm::simd::supported()) {
    for (const char* item : odd) {
      for (std::size_t at = 0; at < 24; ++at) {
        std::string input;
        for (std::size_t i = 0; i < 40; ++i) input += (i == at ? std::string(item) : std::to_string(i % 10)) + " ";
        for (std::size_t max = 8; max <= 24; ++max) {
          scanner sc(std::string_view(input), *v);
          std::string_view run;
          const std::size_t k = stackvm::skim_integers(sc, *v, max, run);
          const std::string where = std::string(v->name) + ", '" + item + "' at " + std::to_string(at) + ", max " +
                                    std::to_string(max);
          EXPECT_EQ(k, std::min(at, max)) << where;
        }
      }
    }
  }
}

// skim_small_blocks passes over what reading block by block would, in
// every implementation: the blocks it counts, their values and the lines, however
// many windows they span, and it stops before QUIT and before a block that
// is not plain.
TEST(skims, of_small_blocks_agree_with_reading_each_block_in_every_implementation) {
  const char* const programs[] = {"", "DUP MUL", "NUM 3 DIV", "NUM -7 ADD", "INV", "SWP", "NUM 12 NUM 5 SUB",
                                  "FOO"};
  const char* const odd[] = {"NUM +3 ADD", "NUM 0000000000001", "NUM 2147483648", "NUMB", "ENDX", "NUM", "NUM 5X",
                             "NUM -", "DUP 7QUIT"};
  const char* const counts[] = {"0", "1", "2", "3", "-1", "000", "1X", "+2", "-", "1-999999999"};
  const char* const blanks[] = {" ", "\n", "\n", "\t", "\r\n", "  \n "};
  random_numbers random(7);
  auto blank = [&] { return std::string(random.pick(blanks)); };
  for (int trial = 0; trial < 300; ++trial) {
    std::string input;
    int count_of_blocks = 1 + static_cast<int>(random.below(60));
    for (int i = 0; i < count_of_blocks; ++i) {
      std::string program = trial % 4 == 0 && random.one_in(8) ? random.pick(odd) : random.pick(programs);
      input += program + (program.empty() ? "" : blank()) + "END" + blank();
      std::string count = counts[random.below(trial % 4 == 2 ? std::size(counts) : 6)];
      input += count + blank();
      for (int v = std::atoi(count.c_str()); v > 0; --v) {
        // Ten digits, in range or, in some trials, not; or no plain integer.
        const char* const long_values[] = {"1234567890", "2147483648", "-2147483649", "9999999999",
                                           "5X", "7-", "-", "--3"};
        input += random.one_in(20) ? long_values[trial % 4 == 1 ? random.below(std::size(long_values)) : 0]
                                   : std::to_string(random.between(-100000, 100000));
        input += blank();
      }
    }
    input += "QUIT\n";
    for (const stackvm::simd::implementation* v : stackvm::simd::supported()) {
      std::string where = std::string(v->name) + ", trial " + std::to_string(trial);
      scanner sc(std::string_view(input), *v);
      scanner exact(std::string_view(input), *v);
      stackvm::block b;
      // Reads one block exactly; false at QUIT.
      auto read_block = [&](scanner& in, std::size_t& values) {
        if (!stackvm::readprogram(in, b)) return false;
        std::int32_t n = in.integer();
        for (std::int32_t i = 0; i < n; ++i) in.integer();
        values = n > 0 ? static_cast<std::size_t>(n) : 0;
        return true;
      };
      try {
        for (int call = 0; call < 200; ++call) {
          std::size_t max = random.below(12);
          std::string_view text;
          std::size_t blocks = 0;
          std::size_t values = 0;
          int got = stackvm::skim_small_blocks(sc, *v, max, text, blocks, values);
          if (got < 0) {
            std::size_t ignored = 0;
            if (!read_block(sc, ignored)) break;
            ASSERT_TRUE(read_block(exact, ignored)) << where;
            continue;
          }
          std::size_t ignored = 0;
          if (got == 0) {
            ASSERT_FALSE(read_block(exact, ignored)) << where << ": QUIT passed over where a block stands";
            break;
          }
          ASSERT_GE(blocks, 1u) << where;
          ASSERT_LE(values, max) << where;
          std::size_t seen = 0;
          for (std::size_t i = 0; i < blocks; ++i) {
            std::size_t n = 0;
            try {
              ASSERT_TRUE(read_block(exact, n)) << where << ", block " << i;
            } catch (const malformed_input& e) {
              FAIL() << where << ", block " << i << ": passed over what is malformed at line " << e.line;
            }
            seen += n;
          }
          EXPECT_EQ(seen, values) << where;
          ASSERT_EQ(sc.position(), exact.position()) << where << ", call " << call;
          EXPECT_EQ(sc.line(), exact.line()) << where << ", call " << call;
          EXPECT_EQ(text.data() + text.size(), sc.position()) << where;
        }
      } catch (const malformed_input&) {
        // Read exactly, where the pass left off: both stand at the same fault.
      }
    }
  }
}

// skim_program finds where a program and its count end as reading it would,
// in every implementation, for long programs whose words and operands fall
// anywhere in the 64-byte windows of its pass: the same end, count and
// lines, and it leaves to the exact reader every program that reader finds
// malformed.
TEST(skims, of_programs_agree_with_readprogram_in_every_implementation) {
  const char* const words[] = {"DUP", "MUL", "SWP", "POP", "INV", "ADD", "FOO", "E", "EN", "NU",
                               "ENDX", "XEND", "NUMB", "XNUM", "END5", "ENDEND"};
  const char* const odd_operands[] = {"+5",  "-",    "5X",   "X",    "007", "0000000000001", "1234567890",
                                      "2147483647", "2147483648", "-2147483648", "-2147483649", "END", "NUM",
                                      "--1", "-0", "5END", "-7NUM"};
  const char* const blanks[] = {" ", " ", "\n", "\t", "\r\n", "  \n "};
  random_numbers random(11);
  auto blank = [&] {
    // Now and then a run of blanks longer than a window.
    return random.one_in(40) ? std::string(70 + random.below(70), random.one_in(2) ? ' ' : '\n')
                             : std::string(random.pick(blanks));
  };
  for (int trial = 0; trial < 400; ++trial) {
    std::string input = blank();
    int length = 1 + static_cast<int>(random.below(trial % 5 == 0 ? 30 : 400));
    bool odd = trial % 3 == 0;
    for (int i = 0; i < length; ++i) {
      std::size_t kind = random.below(10);
      if (kind < 4) {
        input += "NUM" + blank();
        input += odd && random.one_in(150) ? random.pick(odd_operands)
                                           : std::to_string(random.between(-1000000, 1000000));
      } else if (kind == 4 && random.one_in(10)) {
        input += std::string(1 + random.below(90), 'W');  // longer than a window, now and then
      } else {
        input += words[random.below(trial % 2 == 0 ? 6 : std::size(words))];
      }
      input += blank();
    }
    input += "END" + blank() + std::to_string(random.between(-1000, 1000)) + blank() + "QUIT\n";
    for (const stackvm::simd::implementation* v : stackvm::simd::supported()) {
      std::string where = std::string(v->name) + ", trial " + std::to_string(trial);
      scanner exact(std::string_view(input), *v);
      stackvm::block b;
      std::int32_t n = 0;
      bool malformed = false;
      try {
        ASSERT_TRUE(stackvm::readprogram(exact, b)) << where;
        n = exact.integer();
      } catch (const malformed_input&) {
        malformed = true;
      }
      scanner sc(std::string_view(input), *v);
      std::string_view text;
      std::int32_t count = 0;
      int got = stackvm::skim_program(sc, *v, text, count);
      if (malformed) {
        EXPECT_EQ(got, -1) << where << ": passed over a malformed program";
        continue;
      }
      ASSERT_EQ(got, 1) << where;
      EXPECT_EQ(count, n) << where;
      EXPECT_EQ(sc.position(), exact.position()) << where;
      EXPECT_EQ(sc.line(), exact.line()) << where;
      EXPECT_EQ(text.data() + text.size(), sc.position()) << where;
    }
  }
}

// Both passes over blocks, on input held in a buffer of exactly its size,
// against reading the same blocks exactly: the same end, lines, count and
// values, and nothing malformed, nothing reaching the buffer's end, passed
// over. Each snippet falls at every offset of the first 64-byte window,
// among small blocks and after a long program, with the input cut at each
// byte near the snippet's end.
TEST(skims, agree_with_reading_wherever_an_odd_item_falls_in_a_window) {
  const char* const snippets[] = {
      "NUM 5 END 1 7",     "NUM 123456789 END 0", "NUM 1234567890 END 0", "NUM 5X END 0",
      "NUM - END 0",       "NUM +5 END 0",        "NUM END 1 5",          "NUM NUM 5 END 0",
      "NUM 5END 1 2",      "NUM 5-3 END 0",       "END 1 5X",             "END 1 -",
      "END 1 --3",         "END 0X",              "END 123456789",        "END 1234567890",
      "QUIT",              "QUITX END 0",         "ENDX XEND NUMB END 0", "DUP 7QUIT END 0",
      "END\v2\f3\t4",      "NUM\r\n-7\r\nEND 1 8", "END 1 0000000006",     "NUM",
      "NUM 5NUM 3 END 0",  "NUM -5END 0 END 1 3"};
  // Reads up to blocks blocks exactly: where that ends, and its values.
  auto read_exactly = [](std::string_view in, const stackvm::simd::implementation& v, std::size_t blocks, std::size_t& values, bool& quit) {
    scanner sc(in, v);
    stackvm::block b;
    for (std::size_t i = 0; i < blocks; ++i) {
      if (!stackvm::readprogram(sc, b)) {
        quit = true;
        break;
      }
      for (std::int32_t n = sc.integer(); n > 0; --n, ++values) sc.integer();
    }
    return std::pair{sc.position(), sc.line()};
  };
  // The first size bytes of text, in a buffer of their own.
  auto cut = [](const std::string& text, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memcpy(bytes.get(), text.data(), size);
    return bytes;
  };
  for (const stackvm::simd::implementation* v : stackvm::simd::supported()) {
    for (const char* snippet : snippets) {
      for (std::size_t pad = 0; pad < 70; ++pad) {
        const std::string blanks(pad + 1, pad % 3 == 2 ? '\n' : ' ');
        const std::string head = "END 0" + blanks + snippet;
        const std::string full = head + " END 1 5 END 0 QUIT\n";
        for (std::size_t size = head.size() - std::min<std::size_t>(head.size(), 6); size <= full.size(); ++size) {
          if (size > head.size() + 4 && size != full.size()) continue;
          auto bytes = cut(full, size);
          const std::string_view in(bytes.get(), size);
          const std::string where = std::string(v->name) + ": \"" + snippet + "\" after " +
                                    std::to_string(pad) + " blanks, " + std::to_string(size) + " bytes";
          for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{32}}) {
            scanner sc(in, *v);
            std::string_view text;
            std::size_t blocks = 0;
            std::size_t values = 0;
            int got = stackvm::skim_small_blocks(sc, *v, max, text, blocks, values);
            if (got < 0) continue;
            ASSERT_LT(sc.position(), in.data() + in.size()) << where;
            std::size_t read_values = 0;
            bool quit = false;
            try {
              auto [at, line] = read_exactly(in, *v, got == 0 ? 1 : blocks, read_values, quit);
              EXPECT_EQ(quit, got == 0) << where;
              EXPECT_EQ(at, sc.position()) << where;
              EXPECT_EQ(line, sc.line()) << where;
              EXPECT_EQ(read_values, values) << where;
              EXPECT_LE(values, max) << where;
            } catch (const malformed_input&) {
              ADD_FAILURE() << where << ": passed over a malformed block";
            }
          }
        }
        std::string program_head = "DUP" + blanks;
        for (int i = 0; i < 16; ++i) program_head += "DUP ";
        program_head += snippet;
        const std::string program_full = program_head + " END 1 5 END 0 QUIT\n";
        for (std::size_t size = program_head.size() - 6; size <= program_full.size(); ++size) {
          if (size > program_head.size() + 4 && size != program_full.size()) continue;
          auto bytes = cut(program_full, size);
          const std::string_view in(bytes.get(), size);
          const std::string where = std::string(v->name) + ": long program, \"" + snippet +
                                    "\" after " + std::to_string(pad) + " blanks, " + std::to_string(size) + " bytes";
          scanner sc(in, *v);
          std::string_view text;
          std::int32_t count = 0;
          int got = stackvm::skim_program(sc, *v, text, count);
          if (got < 0) continue;
          scanner exact(in, *v);
          stackvm::block b;
          try {
            bool more = stackvm::readprogram(exact, b);
            EXPECT_EQ(more, got == 1) << where;
            if (more) {
              EXPECT_EQ(exact.integer(), count) << where;
              EXPECT_LT(sc.position(), in.data() + in.size()) << where;
            }
            EXPECT_EQ(exact.position(), sc.position()) << where;
            EXPECT_EQ(exact.line(), sc.line()) << where;
          } catch (const malformed_input&) {
            ADD_FAILURE() << where << ": passed over a malformed program";
          }
        }
      }
    }
  }
}

// Blocks without values leave the values limit untouched: a long run of
// them is still passed over a part at a time, so that what one call hands
// a chunk stays small, and the parts add up to the whole run.
TEST(skims, of_small_blocks_take_a_long_run_without_values_a_part_at_a_time) {
  constexpr std::size_t run = 20'000;
  std::string input;
  for (std::size_t i = 0; i < run; ++i) input += i % 3 == 0 ? "DUP END 0\n" : "END\t0 ";
  input += "QUIT\n";
  for (const stackvm::simd::implementation* v : stackvm::simd::supported()) {
    SCOPED_TRACE(std::string(v->name));
    scanner sc(std::string_view(input), *v);
    stackvm::block b;
    std::size_t seen = 0;
    for (;;) {
      std::string_view text;
      std::size_t blocks = 0;
      std::size_t values = 0;
      int got = stackvm::skim_small_blocks(sc, *v, 32, text, blocks, values);
      if (got == 0) break;
      if (got < 0) {
        // The last few, and QUIT, too near the end for a window.
        if (!stackvm::readprogram(sc, b)) break;
        ASSERT_EQ(sc.integer(), 0);
        blocks = 1;
      }
      ASSERT_LE(text.size(), 2048u);
      seen += blocks;
    }
    EXPECT_EQ(seen, run);
    EXPECT_EQ(sc.line(), static_cast<long>((run + 2) / 3) + 1);
  }
}

}  // namespace
