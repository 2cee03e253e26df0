#include "library/program.h"

#include "reader.h"
#include "report.h"

namespace stackvm::library {

namespace {

// The first byte from at that is no blank, or the end.
std::size_t next_item(std::string_view text, std::size_t at) {
  long lines = 0;
  return static_cast<std::size_t>(past_blanks(text.data() + at, text.data() + text.size(), lines) - text.data());
}

}  // namespace

bool compile_text(std::string_view text, program& p, syntax_error& error) {
  block& b = p.b;
  // A word and its blank take two bytes at the least: room for every word
  // at once, rather than growing word by word.
  b.program.reserve((text.size() + 1) / 2);
  scanner in(text);
  auto offset = [&] { return static_cast<std::size_t>(in.position() - text.data()); };
  std::size_t at = 0;  // where the item being read starts
  try {
    std::string_view w;
    while (in.word(w)) {
      // Not w's own address: a word at the very end of the text is gathered
      // into the scanner's own storage.
      at = offset() - w.size();
      if (w == "END") {
        at = next_item(text, offset());
        if (at == text.size()) break;
        std::string found;
        for (std::size_t e = at; e < text.size() && !is_blank(text[e]) && found.size() <= quote_limit; ++e) {
          found += text[e];
        }
        error = {"expected the end of the program, found " + quoted(found), at};
        return false;
      }
      const opcode op = lookup(w);
      if (op == opcode::none) {
        unnamed_word u{b.program.size(), std::string(w)};
        std::string t;
        append_unnamed(t, u);
        p.warnings.push_back({std::move(t), at});
      }
      b.program.push_back(op);
      if (op == opcode::NUM) {
        at = next_item(text, offset());
        b.parametre.push_back(in.integer());
      }
    }
  } catch (const malformed_input& e) {
    error = {std::string("expected ") + e.expected + ", found " + describe(e), e.at_end ? text.size() : at};
    return false;
  }
  compile(b, p.c);
  return true;
}

}  // namespace stackvm::library
