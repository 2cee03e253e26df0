// How reports show what they are about: an item of the input quoted, and
// what stands where malformed input expected something else. The driver's
// diagnostics, explain's warnings and the library's errors word them alike.
#pragma once

#include <string>
#include <string_view>

#include "reader.h"

namespace stackvm {

// An item as a report quotes it, bytes that could upset a terminal written as
// escapes, cut after quote_limit bytes; cut marks an item already cut short.
std::string quoted(std::string_view item, bool cut = false);

// The offending item of malformed input as a report shows it.
std::string describe(const malformed_input& e);

}  // namespace stackvm
