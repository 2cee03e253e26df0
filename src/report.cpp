#include "report.h"

#include <cstdio>

namespace stackvm {

std::string quoted(std::string_view item, bool cut) {
  cut = cut || item.size() > quote_limit;
  std::string q = "'";
  for (char c : item.substr(0, quote_limit)) {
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

}  // namespace stackvm
