// The C interface: handles over the library's programs, every exception
// turned into an error code at the boundary, and nothing kept of what the
// caller passes.
#include "stackvm.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "library/program.h"
#include "library/run_many.h"
#include "library/runner.h"
#include "report.h"
#include "tracer.h"

// Wraps a compiled program in an opaque handle and exposes it to C callers. svm_compile creates
// the handle, the query and run functions read it through const pointers, and svm_free ends its
// life along with the warning texts it owns. Running reports failure at two levels: the return
// code says whether the call could be carried out, while the outcomes array says how each value's
// run ended.
struct svm_program {
  stackvm::library::program p;
};

namespace {

// A null err means the caller wants no details. A message too long for the fixed array is cut,
// with the last byte kept for the terminator.
void set_error(svm_error* err, int code, const std::string& message, std::size_t offset) {
  if (err == nullptr) return;
  err->code = code;
  err->offset = offset;
  const std::size_t n = std::min(message.size(), sizeof err->message - 1);
  std::memcpy(err->message, message.data(), n);
  err->message[n] = '\0';
}

}  // namespace

extern "C" {

const char* svm_version(void) { return STACKVM_VERSION; }

const char* svm_error_string(int code) {
  switch (code) {
    case SVM_ERROR_NONE: return "no error";
    case SVM_ERROR_SYNTAX: return "the text is no well-formed program";
    case SVM_ERROR_MEMORY: return "memory exhausted";
    case SVM_ERROR_ARGUMENT: return "a null pointer where an array or a program is due";
    default: return "unknown error";
  }
}

const char* svm_outcome_string(int outcome) {
  switch (outcome) {
    case SVM_OK: return "ok";
    case SVM_TOO_FEW: return "too few";
    case SVM_MAGNITUDE: return "magnitude";
    case SVM_DIVIDE_BY_ZERO: return "divide by zero";
    case SVM_BEYOND_32_BITS: return "beyond 32 bits";
    case SVM_LEAVES: return "leaves";
    default: return "unknown outcome";
  }
}

// Null text is accepted only with length 0, and is then read as empty text.
svm_program* svm_compile(const char* text, size_t length, svm_error* err) {
  if (text == nullptr && length != 0) {
    set_error(err, SVM_ERROR_ARGUMENT, svm_error_string(SVM_ERROR_ARGUMENT), 0);
    return nullptr;
  }
  try {
    // Owned here until release, so a syntax error or an exception frees the half-built program.
    auto p = std::make_unique<svm_program>();
    stackvm::library::syntax_error e;
    if (!stackvm::library::compile_text(std::string_view(text == nullptr ? "" : text, length), p->p, e)) {
      set_error(err, SVM_ERROR_SYNTAX, e.message, e.offset);
      return nullptr;
    }
    set_error(err, SVM_ERROR_NONE, "", 0);
    return p.release();
  } catch (const std::bad_alloc&) {
    set_error(err, SVM_ERROR_MEMORY, svm_error_string(SVM_ERROR_MEMORY), 0);
    return nullptr;
  }
}

void svm_free(svm_program* p) { delete p; }

// An operand is no word of its own: "NUM 3 ADD" counts 2. Unnamed words count, a final END does
// not.
size_t svm_word_count(const svm_program* p) { return p == nullptr ? 0 : p->p.b.program.size(); }

size_t svm_warning_count(const svm_program* p) { return p == nullptr ? 0 : p->p.warnings.size(); }

// The text returned belongs to the program and dies with it. Past the last warning, offset is left
// untouched.
const char* svm_warning(const svm_program* p, size_t i, size_t* offset) {
  if (p == nullptr || i >= p->p.warnings.size()) return nullptr;
  if (offset != nullptr) *offset = p->p.warnings[i].offset;
  return p->p.warnings[i].text.c_str();
}

int svm_run(const svm_program* p, const int32_t* values, size_t n, int32_t* results, uint8_t* outcomes) {
  if (p == nullptr || (n != 0 && (values == nullptr || results == nullptr || outcomes == nullptr))) {
    return SVM_ERROR_ARGUMENT;
  }
  try {
    // A runner for each call keeps the scratch rows private, so threads can share p.
    stackvm::library::runner r;
    r.run(p->p, values, n, results, outcomes);
    return SVM_ERROR_NONE;
  } catch (const std::bad_alloc&) {
    return SVM_ERROR_MEMORY;
  }
}

int svm_run_many(const svm_program* const* programs, size_t count, const int32_t* values, size_t n,
                 int32_t* results, uint8_t* outcomes, unsigned jobs) {
  if (count != 0 && programs == nullptr) return SVM_ERROR_ARGUMENT;
  if (count != 0 && n != 0 && (values == nullptr || results == nullptr || outcomes == nullptr)) {
    return SVM_ERROR_ARGUMENT;
  }
  // Checked before any thread starts, so a null entry fails the call with nothing written.
  for (size_t k = 0; k < count; ++k) {
    if (programs[k] == nullptr) return SVM_ERROR_ARGUMENT;
  }
  try {
    std::vector<const stackvm::library::program*> list(count);
    for (size_t k = 0; k < count; ++k) list[k] = &programs[k]->p;
    // Row k starts at k * n: with n = 4, program 2 fills elements 8 to 11. After a memory error
    // some rows may already be written.
    stackvm::library::run_many(list, values, n, results, outcomes, jobs);
    return SVM_ERROR_NONE;
  } catch (const std::bad_alloc&) {
    return SVM_ERROR_MEMORY;
  }
}

// Returns the reason's full length even when the buffer cuts it: a 10-byte reason in a buffer of 8
// leaves 7 bytes and the terminator, and returns 10. The result is 0 for a null program, a run
// that succeeds, or exhausted memory.
size_t svm_explain(const svm_program* p, int32_t value, char* buffer, size_t size) {
  std::string reason;
  if (p != nullptr) {
    try {
      std::vector<std::int32_t> stack;
      const stackvm::traced t = stackvm::trace(p->p.b, value, stack);
      if (t.failed()) stackvm::append_reason(reason, p->p.b, t);
    } catch (const std::bad_alloc&) {
      reason.clear();
    }
  }
  if (buffer != nullptr && size > 0) {
    const std::size_t n = std::min(reason.size(), size - 1);
    std::memcpy(buffer, reason.data(), n);
    buffer[n] = '\0';
  }
  return reason.size();
}

}  // extern "C"
