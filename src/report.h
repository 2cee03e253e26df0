// How reports show what they are about: an item of the input quoted, what
// stands where malformed input expected something else, why a run failed
// and which word names no instruction. The driver's diagnostics, explain
// and the library word them alike.
#pragma once

#include <string>
#include <string_view>

#include "machine.h"
#include "reader.h"
#include "tracer.h"

namespace stackvm {

// An item as a report quotes it, bytes that could upset a terminal written as
// escapes, cut after quote_limit bytes; cut marks an item already cut short.
std::string quoted(std::string_view item, bool cut = false);

// The offending item of malformed input as a report shows it.
std::string describe(const malformed_input& e);

// Appends v in decimal.
void append_number(std::string& text, long long v);

// Appends where word k of b's program stands: " (line L, word K)" where b
// holds the lines of its words, " (word K)" where it does not, K from 1.
void append_position(std::string& text, const block& b, std::size_t k);

// Appends why the run t tells of failed, as explain puts it after "value V: ":
// "DIV (line 2, word 3) divides by zero".
void append_reason(std::string& text, const block& b, const traced& t);

// Appends the warning for a word that names no instruction: "word 2 'FOO'
// names no instruction and does nothing".
void append_unnamed(std::string& text, const unnamed_word& w);

}  // namespace stackvm
