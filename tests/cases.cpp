/*
 * Supplies a table of inputs for the stack machine, with the output, status and error text that
 * each must give. One helper builds long programs and long answers from a short piece, the other
 * puts a report into the form stackvm prints it in. The table goes from well-formed streams
 * through odd words, integers and failing runs to malformed input, and ends with runs of tiny
 * blocks. Nothing is run here and no state is kept: a call builds the whole vector afresh.
 */
#include "cases.h"

namespace {

// Joins the copies with nothing between them, so a piece that must stay a separate word carries
// its own blank: two copies of "DUP POP " are four words, while forty of "NUM" are one word of 120
// letters. A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += text;
  return r;
}

// Makes the whole of standard error from one report, with the program's name before it and a
// newline after. A case that expects it therefore also demands that no second report follows.
std::string fault(const std::string& message) { return "stackvm: " + message + "\n"; }

}  // namespace

// A block is its words up to END, a count and that many values. It answers each value with its
// result or ERROR, then adds an empty line, so a count of zero or less gives the empty line alone.
// A run must leave exactly one value: POP alone leaves none and DUP alone leaves two, and both
// answer ERROR. For DUP MUL NUM 2 ADD the input -7 becomes 49, then 51.
std::vector<stream_case> stream_cases() {
  using namespace std::string_literals;
  return {
      // The road of one block, and the driver's examples.
      {"road_of_one_block", "DUP MUL NUM 2 ADD END\n3\n1 10 -7\nQUIT\n", "3\n102\n51\n\n"},
      {"two_blocks", "DUP MUL NUM 2 ADD END\n3\n1 10 -7\nPOP END 2 5 6\nQUIT\n", "3\n102\n51\n\nERROR\nERROR\n\n"},
      {"quit_alone", "QUIT\n", ""},
      {"empty_block", "END 0 QUIT", "\n"},
      {"zero_and_negative_counts", "DUP END 0 DUP END -3 END -1 END 1 5 QUIT", "\n\n\n5\n\n"},

      // Items and words.
      {"one_line_block", "NUM 5 ADD END 1 7 QUIT", "12\n\n"},
      {"operand_on_later_line", "NUM\n\n-3\nADD END 1 10 QUIT", "7\n\n"},
      {"empty_program_echoes", "END 4 -5 2147483647 -2147483648 0 QUIT", "-5\n2147483647\n-2147483648\n0\n\n"},
      {"quit_inside_program", "NUM 1 QUIT ADD END 1 2 QUIT", "3\n\n"},
      {"case_matters", "quit END 1 4 End Quit END 1 5 QUIT", "4\n\n5\n\n"},
      {"unknown_words", "NOP add NUMX NU DUP2 END 1 3 QUIT", "3\n\n"},
      {"long_word_is_ordinary", repeat("A", 47) + " " + repeat("NUM", 40) + " END 1 3 QUIT", "3\n\n"},
      {"any_byte_but_a_blank_is_a_word", "\xc3\xa9 NU\0M \x7f END 1 3 QUIT"s, "3\n\n"},
      {"every_blank_separates", "NUM\v2\fADD\rEND\t1\r\n3 QUIT", "5\n\n"},
      {"integer_syntax", "END 5 +5 0005 -0 -007 +0 QUIT", "5\n5\n0\n-7\n0\n\n"},
      {"integer_ends_at_non_digit", "NUM 5ADD END 1 7QUIT", "12\n\n"},
      {"long_program", repeat("NUM 1 ADD ", 1500) + repeat("DUP POP ", 1000) + "END 2 0 -1500 QUIT",
       "1500\n0\n\n"},
      // Programs long enough to be read a window at a time.
      {"near_words_in_a_long_program",
       repeat("DUP POP ", 6) + "ADd AD\0 \xc1" "DD DD ENDX EN NUMM NUM 5ADD NUM\n-3SUB NUM +4 ADD END 1 7 QUIT"s,
       "19\n\n"},
      {"quit_late_in_a_program", repeat("DUP POP ", 5) + "QUIT ADD END 1 2 QUIT", "ERROR\n\n"},
      {"nothing_read_after_quit", "END 0 QUIT NUM x \xff", "\n"},

      // Runs.
      {"failure_does_not_disturb", "DUP MUL END 3 2 65536 3 QUIT", "4\nERROR\n9\n\n"},
      {"operands_again_after_failure", "NUM 5 ADD END 3 999999999 1 -5 QUIT", "ERROR\n6\n0\n\n"},
      {"stack_errors", "POP END 1 1 POP POP END 1 1 DUP END 1 1 SWP END 1 1 ADD END 1 1 QUIT",
       "ERROR\n\nERROR\n\nERROR\n\nERROR\n\nERROR\n\n"},
      {"result_at_the_limit", "INV NUM 0 ADD END 1 1000000000 QUIT", "-1000000000\n\n"},
      {"most_negative_value", "INV END 1 -2147483648 NUM 2 DIV END 1 -2147483648 NUM 3 MOD END 1 -2147483648 "
                              "NUM -1 DIV END 1 -2147483648 NUM -1 MOD END 1 -2147483648 QUIT",
       "ERROR\n\n-1073741824\n\n-2\n\nERROR\n\n0\n\n"},

      // Malformed input: the lines of the runs before, then one report.
      {"empty_input", "", "", 1, fault("line 1: expected a program or QUIT, found end of input")},
      {"end_where_block_due", "END 1 5\n", "5\n\n", 1, fault("line 1: expected a program or QUIT, found end of input")},
      {"end_inside_program", "NUM 1 ADD", "", 1, fault("line 1: expected an instruction or END, found end of input")},
      {"end_where_operand_due", "NUM", "", 1, fault("line 1: expected an integer, found end of input")},
      {"end_where_count_due", "END\n", "", 1, fault("line 1: expected an integer, found end of input")},
      {"end_where_value_due", "END 3 1 2\n\n\n", "1\n2\n", 1, fault("line 3: expected an integer, found end of input")},
      {"word_for_operand", "NUM x END", "", 1, fault("line 1: expected an integer, found 'x'")},
      {"word_for_value", "END 3\n1\n\n foo 4", "1\n", 1, fault("line 4: expected an integer, found 'foo'")},
      {"sign_alone", "END 1 - 5", "", 1, fault("line 1: expected an integer, found '-'")},
      {"sign_then_word", "END 1 +x", "", 1, fault("line 1: expected an integer, found '+x'")},
      {"two_signs", "END 1 --5", "", 1, fault("line 1: expected an integer, found '--5'")},
      {"sign_at_end", "END 1 -", "", 1, fault("line 1: expected an integer, found '-'")},
      {"above_32_bits", "END 1 2147483648", "", 1,
       fault("line 1: expected an integer from -2147483648 to 2147483647, found '2147483648'")},
      {"below_32_bits", "NUM -2147483649 END", "", 1,
       fault("line 1: expected an integer from -2147483648 to 2147483647, found '-2147483649'")},
      {"far_beyond_32_bits", "END 1\n" + repeat("9", 40) + "ADD", "", 1,
       fault("line 2: expected an integer from -2147483648 to 2147483647, found '" + repeat("9", 32) + "...'")},
      {"long_item_is_cut", "END 1 " + repeat("x", 40), "", 1,
       fault("line 1: expected an integer, found '" + repeat("x", 32) + "...'")},
      {"unprintable_bytes_escaped", "END 1 \x01\xff'\\\0"s, "", 1,
       fault("line 1: expected an integer, found '\\x01\\xff\\'\\\\\\x00'")},
      {"fault_late_in_a_long_program", repeat("DUP POP\n", 20) + "NUM x END", "", 1,
       fault("line 21: expected an integer, found 'x'")},
      {"operand_beyond_32_bits_in_a_long_program", repeat("NUM 1 POP ", 10) + "NUM\n\n-2147483649 END", "", 1,
       fault("line 3: expected an integer from -2147483648 to 2147483647, found '-2147483649'")},
      {"end_inside_a_long_program", repeat("DUP POP\n", 10), "", 1,
       fault("line 10: expected an instruction or END, found end of input")},
      {"nothing_run_after_fault", "END 3 3 x 4 QUIT", "3\n", 1, fault("line 1: expected an integer, found 'x'")},
      // Runs of tiny blocks, read a window at a time, and what they leave to
      // the exact reads: blocks past a window, integers that are not plain,
      // faults whose line the run's newlines tell.
      {"tiny_blocks_in_a_run",
       "NUM 1 SUB END 2 987654321 -987654321\nDUP MUL END 1 123456789\nPOP END -2\nFOO ADD END 2 1 2\n"
       "NUM -9 SWP DIV END 3 100 -100 7\n" +
           repeat("NUM 3 ADD END\n2\n5\n-7\n", 6) + "QUIT\n",
       "987654320\n-987654322\n\nERROR\n\n\nERROR\nERROR\n\n0\n0\n-1\n\n" + repeat("8\n-4\n\n", 6)},
      {"tiny_blocks_of_a_window_or_more",
       repeat("NUM 111111111 NUM 222222222 ADD SUB END 3 -123456789 -123456789 -12345678\n", 4) +
           repeat("NUM -1 MUL END 4 1 2 3 4 ", 5) + "QUIT",
       repeat("-456790122\n-456790122\n-345679011\n\n", 4) + repeat("-1\n-2\n-3\n-4\n\n", 5)},
      {"unusual_integers_among_tiny_blocks",
       repeat("NUM 1 ADD END 1 -1\n", 5) + "END 2 +5 0000000001\n" + repeat("NUM 1 ADD END 1 -1\n", 5) + "QUIT\n",
       repeat("0\n\n", 5) + "5\n1\n\n" + repeat("0\n\n", 5)},
      {"fault_after_a_run_of_tiny_blocks", repeat("INV END\n1\n42\n", 12) + "END 1 x\n", repeat("-42\n\n", 12), 1,
       fault("line 37: expected an integer, found 'x'")},
      {"end_for_operand_after_tiny_blocks", repeat("DUP ADD END 1 21\n", 8) + "NUM END\n1\n5\n",
       repeat("42\n\n", 8), 1, fault("line 9: expected an integer, found 'END'")},
  };
}
