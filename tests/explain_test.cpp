// Explain and trace: the lines on standard error, read as one stream with
// standard output the way `2>&1` shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"
#include "run.h"

namespace {

struct told_case {
  std::string name;
  std::string input;
  std::string merged;  // standard output and error, in the order written
  bool trace = false;
  std::string file = {};
  int status = 0;
};

void PrintTo(const told_case& c, std::ostream* os) { *os << c.name; }

const std::string tell = "stackvm: line ";

// A program that pushes 1 to 16 over its input 0 and so ends 17 deep, and
// its trace: the last step is the first one too deep to show whole.
told_case deep_stack() {
  told_case c{"deep_stack_shows_its_top", "", "", true};
  std::string stack = "0";
  for (int k = 1; k <= 16; ++k) {
    c.input += "NUM " + std::to_string(k) + " ";
    stack += " " + std::to_string(k);
    std::string shown = k < 16 ? stack : "... 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    c.merged += tell + "1: value 0: NUM " + std::to_string(k) + " (line 1, word " + std::to_string(k) + "): " + shown +
                "\n";
  }
  c.input += "END 1 0 QUIT";
  c.merged += "ERROR\n" + tell + "1: value 0: the program leaves 17 values, not 1\n\n";
  return c;
}

std::vector<told_case> told_cases() {
  using namespace std::string_literals;
  return {
      // Every reason a run can fail for.
      {"too_few_operands", "POP POP END 1 5 QUIT",
       "ERROR\n" + tell + "1: value 5: POP (line 1, word 2) needs 1, the stack holds 0\n\n"},
      {"add_beyond_limit", "NUM 1 ADD END 2 1 1000000000 QUIT",
       "2\nERROR\n" + tell + "1: value 1000000000: ADD (line 1, word 2) gives 1000000001, beyond the magnitude limit 1000000000\n\n"},
      {"sub_beyond_limit", "NUM 1000000000 SUB END 1 -1 QUIT",
       "ERROR\n" + tell + "1: value -1: SUB (line 1, word 2) gives -1000000001, beyond the magnitude limit 1000000000\n\n"},
      {"mul_gives_the_exact_product", "DUP MUL END 1 -2147483648 QUIT",
       "ERROR\n" + tell + "1: value -2147483648: MUL (line 1, word 2) gives 4611686018427387904, beyond the magnitude limit 1000000000\n\n"},
      {"div_by_zero_of_the_value", "NUM 0 SWP DIV END 2 3 0 QUIT",
       "0\nERROR\n" + tell + "1: value 0: DIV (line 1, word 3) divides by zero\n\n"},
      {"mod_by_constant_zero", "NUM 0 MOD END 1 7 QUIT",
       "ERROR\n" + tell + "1: value 7: MOD (line 1, word 2) divides by zero\n\n"},
      {"inv_beyond_32_bits", "INV END 1 -2147483648 QUIT",
       "ERROR\n" + tell + "1: value -2147483648: INV (line 1, word 1) gives 2147483648, beyond 32 bits\n\n"},
      {"div_beyond_32_bits", "NUM -1 DIV END 1 -2147483648 QUIT",
       "ERROR\n" + tell + "1: value -2147483648: DIV (line 1, word 2) gives 2147483648, beyond 32 bits\n\n"},
      {"too_many_values_left", "DUP END 1 4 QUIT", "ERROR\n" + tell + "1: value 4: the program leaves 2 values, not 1\n\n"},
      {"no_value_left", "POP END 1 4 QUIT", "ERROR\n" + tell + "1: value 4: the program leaves 0 values, not 1\n\n"},
      // The first failure is the one told, and failures of one batch each
      // stand after their own line.
      {"first_failure_told", "DUP MUL POP POP END 2 65536 3 QUIT",
       "ERROR\n" + tell + "1: value 65536: MUL (line 1, word 2) gives 4294967296, beyond the magnitude limit 1000000000\n" +
           "ERROR\n" + tell + "1: value 3: POP (line 1, word 4) needs 1, the stack holds 0\n\n"},
      {"reasons_between_results", "NUM 10 SWP DIV END 4 5 0 2 0 QUIT",
       "2\nERROR\n" + tell + "1: value 0: DIV (line 1, word 3) divides by zero\n5\nERROR\n" + tell +
           "1: value 0: DIV (line 1, word 3) divides by zero\n\n"},

      // Words that name no instruction, before the block's lines and after
      // the lines of the block before.
      {"warnings", "END 1 1 NOP DUP add MUL END 2 3 4 QUIT",
       "1\n\n" + tell + "1: warning: word 1 'NOP' names no instruction and does nothing\n" + tell +
           "1: warning: word 3 'add' names no instruction and does nothing\n9\n16\n\n"},
      {"warning_quotes_as_diagnostics_do", "x\x01'\\\0 "s + std::string(40, 'A') + " END 0 QUIT",
       tell + "1: warning: word 1 'x\\x01\\'\\\\\\x00' names no instruction and does nothing\n" + tell +
           "1: warning: word 2 '" + std::string(32, 'A') + "...' names no instruction and does nothing\n\n"},

      // Lines: of the value, of the failing word, of each warned word.
      {"program_over_lines", "NUM 1\n\nADD\nEND 3 5\n1000000000\n\n7 QUIT",
       "6\nERROR\n" + tell + "5: value 1000000000: ADD (line 3, word 2) gives 1000000001, beyond the magnitude limit 1000000000\n8\n\n"},
      {"warning_on_its_own_line", "DUP\nNOP\nPOP END\n1\n2\nQUIT", tell + "2: warning: word 2 'NOP' names no instruction and does nothing\n2\n\n"},
      {"file_name_in_place_of_line", "NOP\nPOP POP END 1\n5 QUIT",
       "stackvm: prog.txt:1: warning: word 1 'NOP' names no instruction and does nothing\nERROR\n"
       "stackvm: prog.txt:3: value 5: POP (line 2, word 3) needs 1, the stack holds 0\n\n",
       false, "prog.txt"},
      {"reasons_before_a_fault", "POP POP END 3 1 2 x",
       "ERROR\n" + tell + "1: value 1: POP (line 1, word 2) needs 1, the stack holds 0\nERROR\n" + tell +
           "1: value 2: POP (line 1, word 2) needs 1, the stack holds 0\n" + tell + "1: expected an integer, found 'x'\n",
       false, "", 1},

      // Trace: every step, then the line; a failing step only as its reason.
      {"trace_steps", "DUP MUL NUM 2 ADD END 2 3 -1 QUIT",
       tell + "1: value 3: DUP (line 1, word 1): 3 3\n" + tell + "1: value 3: MUL (line 1, word 2): 9\n" + tell +
           "1: value 3: NUM 2 (line 1, word 3): 9 2\n" + tell + "1: value 3: ADD (line 1, word 4): 11\n11\n" + tell +
           "1: value -1: DUP (line 1, word 1): -1 -1\n" + tell + "1: value -1: MUL (line 1, word 2): 1\n" + tell +
           "1: value -1: NUM 2 (line 1, word 3): 1 2\n" + tell + "1: value -1: ADD (line 1, word 4): 3\n3\n\n",
       true},
      {"trace_failing_step", "DUP NUM 0 DIV NOP POP END 1 5 QUIT",
       tell + "1: warning: word 4 'NOP' names no instruction and does nothing\n" + tell +
           "1: value 5: DUP (line 1, word 1): 5 5\n" + tell + "1: value 5: NUM 0 (line 1, word 2): 5 5 0\nERROR\n" + tell +
           "1: value 5: DIV (line 1, word 3) divides by zero\n\n",
       true},
      {"trace_empty_stack", "POP\nNUM 4 END 1\n9 QUIT",
       "stackvm: in:3: value 9: POP (line 1, word 1): (empty)\nstackvm: in:3: value 9: NUM 4 (line 2, word 2): 4\n4\n\n",
       true, "in"},
      {"trace_one_value_rule", "DUP END 1 2 QUIT",
       tell + "1: value 2: DUP (line 1, word 1): 2 2\nERROR\n" + tell + "1: value 2: the program leaves 2 values, not 1\n\n",
       true},
      {"trace_no_steps", "END 1 8 QUIT", "8\n\n", true},
      deep_stack(),
  };
}

class told : public testing::TestWithParam<told_case> {};

// Whatever the buffers, the merged stream is the same: lines are flushed
// before each report, and values read across refills keep their lines.
TEST_P(told, merges_in_order) {
  const told_case& c = GetParam();
  stackvm::settings how;
  how.explain = !c.trace;  // trace alone must imply explain
  how.trace = c.trace;
  how.name = c.file;
  for (unsigned jobs : {1u, 4u}) {
    for (std::size_t read : {std::size_t{1} << 16, std::size_t{1}, std::size_t{3}}) {
      const pipeline_shape shape{.jobs = jobs, .read = read, .write = read * 4};
      apply(shape, how);
      const run_result r = run_merged(c.input, how);
      ASSERT_EQ(r.output, c.merged) << describe(shape);
      ASSERT_EQ(r.status(), c.status) << describe(shape);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, told, testing::ValuesIn(told_cases()),
                         [](const testing::TestParamInfo<told_case>& p) { return p.param.name; });

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Over every whole-stream case, explain and trace change nothing on standard
// output, and tell one reason per ERROR before the diagnostic.
TEST(told_streams, leave_output_unchanged) {
  for (const stream_case& c : stream_cases()) {
    for (bool trace : {false, true}) {
      stackvm::settings how;
      how.explain = true;
      how.trace = trace;
      const run_result r = run_in_process(c.input, how);
      EXPECT_EQ(r.output, c.output) << c.name;
      EXPECT_EQ(r.status(), c.status) << c.name;
      EXPECT_TRUE(r.diagnostic.ends_with(c.diagnostic)) << c.name;
      std::size_t reasons = count(r.diagnostic, " needs ") + count(r.diagnostic, ", beyond ") +
                            count(r.diagnostic, " divides by zero\n") + count(r.diagnostic, " values, not 1\n");
      EXPECT_EQ(reasons, count("\n" + r.output, "\nERROR\n")) << c.name;
    }
  }
}

}  // namespace
