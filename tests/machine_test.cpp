// The instruction set, one program and one input value at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"
#include "tracer.h"

namespace {

// A program written as text, compiled, and a machine to run it on.
struct loaded {
  stackvm::block b;
  stackvm::compiled c;
  stackvm::machine m;

  explicit loaded(const std::string& text) {
    std::istringstream words(text);
    for (std::string w; words >> w;) {
      b.program.push_back(w);
      if (w == "NUM") {
        std::int64_t operand = 0;
        words >> operand;
        b.parametre.push_back(operand);
      }
    }
    stackvm::compile(b, c);
  }

  // The line of lane i after a run.
  std::string line(std::size_t i) const {
    return m.failures()[i] ? "ERROR" : std::to_string(m.results(c)[i]);
  }
};

std::string run(const std::string& text, std::int32_t v) {
  loaded p(text);
  p.m.inputs(p.c)[0] = v;
  stackvm::runprogram(p.c, p.m, 1);
  return p.line(0);
}

struct run_case {
  const char* program;
  std::int32_t value;
  const char* result;
};

class instruction_set : public testing::TestWithParam<run_case> {};

TEST_P(instruction_set, gives_the_result) {
  const run_case& c = GetParam();
  EXPECT_EQ(run(c.program, c.value), c.result) << "program: " << c.program << ", value: " << c.value;
}

constexpr std::int32_t int_max = 2147483647;
constexpr std::int32_t int_min = -int_max - 1;

const run_case stack_cases[] = {
    {"", 5, "5"},
    {"POP", 5, "ERROR"},
    {"POP POP", 5, "ERROR"},
    {"DUP", 5, "ERROR"},
    {"SWP", 5, "ERROR"},
    {"DUP POP", 5, "5"},
    {"NUM 7 SWP POP", 5, "7"},
    {"NUM 7 SWP POP", -123, "7"},
    {"NUM 1 NUM 2 SWP POP SWP POP", 9, "2"},
    {"NUM 1 NUM 2", 9, "ERROR"},
    {"INV", 0, "0"},
    {"INV", 5, "-5"},
    {"INV INV", -8, "-8"},
    {"", int_max, "2147483647"},
    {"INV", int_max, "-2147483647"},
    {"NUM 1 DIV", int_max, "2147483647"},
    {"NUM 2147483647 NUM -2147483648 POP SWP POP", 0, "2147483647"},
    {"NOP add QUIT DUPX", 4, "4"},
    {"INV", int_min, "ERROR"},
};
INSTANTIATE_TEST_SUITE_P(stack, instruction_set, testing::ValuesIn(stack_cases));

const run_case arithmetic_cases[] = {
    {"NUM 3 ADD", 10, "13"},
    {"NUM 3 SUB", 10, "7"},
    {"NUM 3 MUL", -10, "-30"},
    {"NUM 3 DIV", 10, "3"},
    {"NUM 3 DIV", -10, "-3"},
    {"NUM -3 DIV", 10, "-3"},
    {"NUM -3 DIV", -10, "3"},
    {"NUM 3 MOD", 10, "1"},
    {"NUM 3 MOD", -10, "-1"},
    {"NUM -3 MOD", 10, "1"},
    {"NUM -3 MOD", -10, "-1"},
    {"NUM 0 DIV", 7, "ERROR"},
    {"NUM 0 MOD", 7, "ERROR"},
    {"NUM 0 DIV", 0, "ERROR"},
    {"NUM 5 DIV", 0, "0"},
    {"NUM 5 MOD", -5, "0"},
    {"NUM 0 ADD", 1000000000, "1000000000"},
    {"NUM 1 ADD", 1000000000, "ERROR"},
    {"NUM 1 SUB", -1000000000, "ERROR"},
    {"NUM -1 MUL", -1000000000, "1000000000"},
    {"NUM 1000000000 SUB", 0, "-1000000000"},
    {"NUM 1000000000 SUB", -1, "ERROR"},
    {"DUP MUL", 31622, "999950884"},
    {"DUP MUL", 65536, "ERROR"},
    {"DUP ADD", int_max, "ERROR"},
    {"NUM 1 ADD", int_max, "ERROR"},
    {"NUM -1 ADD", int_min, "ERROR"},
    {"DUP MUL", int_min, "ERROR"},
    {"ADD", 1, "ERROR"},
    {"NUM 2 DIV", int_min, "-1073741824"},
    {"NUM 3 MOD", int_min, "-2"},
    {"NUM -1 DIV", int_min, "ERROR"},
    {"NUM -1 MOD", int_min, "0"},
    {"NUM 2147483647 SWP DIV", int_min, "0"},
    {"NUM 2147483647 SWP MOD", int_min, "2147483647"},
    {"DUP DIV", int_min, "1"},
    {"NUM 7 NUM 3 SUB SUB", 10, "6"},
    {"NUM 5 NOP ADD", 1, "6"},
    {"NUM 0 NOP DIV", 1, "ERROR"},
    {"POP NUM 5", 1, "5"},
    {"POP NUM 5 ADD", 1, "ERROR"},
    {"POP NUM 0 DIV", 1, "ERROR"},
    {"NUM 3 SWP SUB", 10, "-7"},
    {"DUP NUM 2 MUL ADD", 7, "21"},
    {"DUP DUP MUL MUL", -1000, "-1000000000"},
    {"NUM 1 NUM 0 DIV POP", 4, "ERROR"},
};
INSTANTIATE_TEST_SUITE_P(arithmetic, instruction_set, testing::ValuesIn(arithmetic_cases));

// Every lane of a full batch gets what its value gets alone.
TEST_P(instruction_set, lanes_are_independent) {
  const run_case& c = GetParam();
  const std::int32_t samples[] = {c.value, 0, 1, -1, 7, -10, 65536, 1000000000, -1000000000, int_max, int_min};
  std::vector<std::string> alone;
  for (std::int32_t v : samples) alone.push_back(run(c.program, v));
  loaded p(c.program);
  std::size_t width = p.c.width();
  std::int32_t* in = p.m.inputs(p.c);
  for (std::size_t i = 0; i < width; ++i) in[i] = samples[i % std::size(samples)];
  stackvm::runprogram(p.c, p.m, width);
  for (std::size_t i = 0; i < width; ++i) {
    ASSERT_EQ(p.line(i), alone[i % std::size(samples)]) << "program: " << c.program << ", lane " << i;
  }
}

// The tracer, which tells why a run failed, fails exactly where the batch
// does, and otherwise gives the same result.
TEST_P(instruction_set, tracer_agrees_with_the_batch) {
  const run_case& c = GetParam();
  const std::int32_t samples[] = {c.value, 0, 1, -1, 7, -10, 65536, 1000000000, -1000000000, int_max, int_min};
  loaded p(c.program);
  std::int32_t* in = p.m.inputs(p.c);
  std::copy(std::begin(samples), std::end(samples), in);
  stackvm::runprogram(p.c, p.m, std::size(samples));
  std::vector<std::int32_t> stack;
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    stackvm::traced t = stackvm::trace(p.b, samples[i], stack);
    std::string line = t.failed() ? "ERROR" : std::to_string(t.value);
    EXPECT_EQ(line, p.line(i)) << "program: " << c.program << ", value: " << samples[i];
  }
}

// NUM k DIV and NUM k MOD divide by a constant without a division
// instruction: check them against plain 64-bit division.
TEST(constant_division, is_exact_for_every_kind_of_operand) {
  const std::int32_t divisors[] = {1, -1, 2, -2, 3, 7, -7, 10, 1000, 65537, 1000000007, int_max, int_min, -int_max};
  std::vector<std::int32_t> dividends = {0, 1, -1, 2, 999, 1000, 1001, int_max, int_min, int_max - 1, int_min + 1};
  std::uint32_t x = 12345;
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245u + 12345u;
    dividends.push_back(static_cast<std::int32_t>(x));
  }
  for (std::int32_t k : divisors) {
    for (std::int32_t y : dividends) {
      std::int64_t q = std::int64_t{y} / k;
      std::string expected = q > int_max ? "ERROR" : std::to_string(q);
      EXPECT_EQ(run("NUM " + std::to_string(k) + " DIV", y), expected) << y << " DIV " << k;
      EXPECT_EQ(run("NUM " + std::to_string(k) + " MOD", y), std::to_string(std::int64_t{y} % k)) << y << " MOD " << k;
    }
  }
}

TEST(instruction_table, names_every_opcode_once) {
  for (std::size_t i = 0; i < stackvm::instructions.size(); ++i) {
    stackvm::opcode c{};
    ASSERT_TRUE(stackvm::lookup(stackvm::instructions[i].word, c));
    EXPECT_EQ(static_cast<std::size_t>(c), i);
  }
  stackvm::opcode c{};
  EXPECT_FALSE(stackvm::lookup("END", c));
  EXPECT_FALSE(stackvm::lookup("num", c));
  EXPECT_FALSE(stackvm::lookup("NUMX", c));
}

}  // namespace
