/*
 * Turns faults of the input or of a run into report text. Bytes taken from the input pass through
 * quoted, which escapes and shortens them. The append functions add to the caller's string without
 * clearing it, so append_reason can build one message from word, position and figures.
 */
#include "report.h"

#include <charconv>
#include <cstdio>

namespace stackvm {

std::string quoted(std::string_view item, bool cut) {
  // Tested on the raw bytes, before escapes lengthen them: a 40-byte item shows 32 and the dots.
  cut = cut || item.size() > quote_limit;
  std::string q = "'";
  for (char c : item.substr(0, quote_limit)) {
    // Unsigned, so a byte such as 0xe9 prints as \xe9 rather than sign-extended.
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      q += '\\';
      q += c;
    } else if (u >= 0x20 && u < 0x7f) {
      q += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      q += hex;
    }
  }
  if (cut) q += "...";
  return q + "'";
}

std::string describe(const malformed_input& e) { return e.at_end ? "end of input" : quoted(e.found, e.cut); }

void append_number(std::string& text, long long v) {
  // Room for the 20 characters of the longest 64-bit value, so to_chars cannot fail.
  char digits[24];
  text.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

void append_position(std::string& text, const block& b, std::size_t k) {
  text += " (";
  // False for every k when readprogram ran without record_lines, which leaves lines empty.
  if (k < b.lines.size()) {
    text += "line ";
    append_number(text, b.lines[k]);
    text += ", ";
  }
  text += "word ";
  append_number(text, static_cast<long long>(k + 1));
  text += ')';
}

void append_reason(std::string& text, const block& b, const traced& t) {
  // Returns before t.word is used as an index: this failure concerns the whole program, not one
  // word.
  if (t.why == failure::leftover) {
    text += "the program leaves ";
    append_number(text, static_cast<long long>(t.holds));
    text += " values, not 1";
    return;
  }
  text += instructions[static_cast<std::size_t>(b.program[t.word])].word;
  append_position(text, b, t.word);
  switch (t.why) {
    case failure::operands:
      text += " needs ";
      append_number(text, static_cast<long long>(t.needs));
      text += ", the stack holds ";
      append_number(text, static_cast<long long>(t.holds));
      break;
    case failure::magnitude:
      text += " gives ";
      append_number(text, t.result);
      text += ", beyond the magnitude limit ";
      append_number(text, magnitude_limit);
      break;
    case failure::zero:
      text += " divides by zero";
      break;
    case failure::width:
      text += " gives ";
      append_number(text, t.result);
      text += ", beyond 32 bits";
      break;
    case failure::none: case failure::leftover:
      break;
  }
}

void append_unnamed(std::string& text, const unnamed_word& w) {
  text += "word ";
  append_number(text, static_cast<long long>(w.index + 1));
  text += ' ';
  text += quoted(w.text);
  text += " names no instruction and does nothing";
}

}  // namespace stackvm
