// libstackvm for C++: the C interface of stackvm.h behind a program that
// frees itself, spans in and out, and exceptions for errors.
//
//     stackvm::program p("DUP MUL NUM 2 ADD");
//     std::vector<std::int32_t> results(values.size());
//     std::vector<std::uint8_t> outcomes(values.size());
//     p.run(values, results, outcomes);
//
// Header-only: it adds nothing to the library's ABI.
#ifndef STACKVM_HPP
#define STACKVM_HPP

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stackvm.h"

namespace stackvm {

enum class outcome : std::uint8_t {
  ok = SVM_OK,
  too_few = SVM_TOO_FEW,
  magnitude = SVM_MAGNITUDE,
  divide_by_zero = SVM_DIVIDE_BY_ZERO,
  beyond_32_bits = SVM_BEYOND_32_BITS,
  leaves = SVM_LEAVES,
};

// Text that is no program: what was expected, what was found, and where.
class compile_error : public std::invalid_argument {
 public:
  compile_error(const std::string& message, std::size_t offset)
      : std::invalid_argument(message), offset_(offset) {}
  // The byte of the text where the offending item starts.
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

namespace detail {

inline void check(int code) {
  if (code == SVM_ERROR_NONE) return;
  if (code == SVM_ERROR_MEMORY) throw std::bad_alloc();
  throw std::invalid_argument(svm_error_string(code));
}

inline void check_sizes(std::size_t values, std::size_t results, std::size_t outcomes) {
  if (results < values || outcomes < values) throw std::length_error("stackvm: output spans shorter than the values");
}

// Programs times values, which no span could hold where it would wrap.
inline std::size_t cells(std::size_t programs, std::size_t values) {
  if (values != 0 && programs > SIZE_MAX / values) throw std::length_error("stackvm: programs times values overflows");
  return programs * values;
}

}  // namespace detail

struct warning {
  std::string text;  // "word 2 'FOO' names no instruction and does nothing"
  std::size_t offset;
};

class program {
 public:
  explicit program(std::string_view text) {
    svm_error err{};
    p_ = svm_compile(text.data(), text.size(), &err);
    if (p_ == nullptr) {
      if (err.code == SVM_ERROR_MEMORY) throw std::bad_alloc();
      throw compile_error(err.message, err.offset);
    }
  }
  program(program&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  program& operator=(program&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  ~program() { svm_free(p_); }

  // Runs the program once per value into results and outcomes, each at
  // least as long as values; results may be values.
  void run(std::span<const std::int32_t> values, std::span<std::int32_t> results,
           std::span<std::uint8_t> outcomes) const {
    detail::check_sizes(values.size(), results.size(), outcomes.size());
    detail::check(svm_run(p_, values.data(), values.size(), results.data(), outcomes.data()));
  }

  // Why the run of value fails, or nothing for a run that succeeds.
  std::optional<std::string> explain(std::int32_t value) const {
    char reason[256];
    const std::size_t n = svm_explain(p_, value, reason, sizeof reason);
    if (n == 0) return std::nullopt;
    if (n < sizeof reason) return std::string(reason, n);
    std::string whole(n + 1, '\0');
    svm_explain(p_, value, whole.data(), whole.size());
    whole.resize(n);
    return whole;
  }

  std::vector<warning> warnings() const {
    std::vector<warning> w;
    for (std::size_t i = 0; i < svm_warning_count(p_); ++i) {
      std::size_t offset = 0;
      const char* text = svm_warning(p_, i, &offset);
      w.push_back({text, offset});
    }
    return w;
  }

  std::size_t words() const noexcept { return svm_word_count(p_); }

  const svm_program* handle() const noexcept { return p_; }

 private:
  svm_program* p_;
};

// Runs every program over the same values into row-major [programs][values]
// results and outcomes, on jobs threads (0 for one per CPU).
inline void run_many(std::span<const svm_program* const> programs, std::span<const std::int32_t> values,
                     std::span<std::int32_t> results, std::span<std::uint8_t> outcomes, unsigned jobs = 0) {
  detail::check_sizes(detail::cells(programs.size(), values.size()), results.size(), outcomes.size());
  detail::check(svm_run_many(programs.data(), programs.size(), values.data(), values.size(), results.data(),
                             outcomes.data(), jobs));
}

inline void run_many(std::span<const program> programs, std::span<const std::int32_t> values,
                     std::span<std::int32_t> results, std::span<std::uint8_t> outcomes, unsigned jobs = 0) {
  std::vector<const svm_program*> handles;
  handles.reserve(programs.size());
  for (const program& p : programs) handles.push_back(p.handle());
  run_many(std::span<const svm_program* const>(handles), values, results, outcomes, jobs);
}

inline std::string_view version() noexcept { return svm_version(); }

}  // namespace stackvm

#endif
