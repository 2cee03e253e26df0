#include "library/run_many.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "library/runner.h"
#include "system/cpus.h"
#include "system/thread.h"

namespace stackvm::library {

namespace {

// Programs a thread takes at once: enough that taking costs little beside
// running them, few enough that the last ones spread over every thread.
constexpr std::size_t programs_per_take = 16;

// A range of programs a thread took and could not finish, for another.
struct range {
  std::size_t begin;
  std::size_t end;
};

class shared_work {
 public:
  shared_work(std::span<const program* const> programs, const std::int32_t* values, std::size_t n,
              std::int32_t* results, std::uint8_t* outcomes)
      : programs_(programs), values_(values), n_(n), results_(results), outcomes_(outcomes) {}

  // Runs programs as they come until none is left. Where memory runs out,
  // hands back what it took and raises.
  void serve(runner& r) {
    for (;;) {
      const std::size_t begin = next_.fetch_add(programs_per_take, std::memory_order_relaxed);
      if (begin >= programs_.size()) return;
      run_range(r, {begin, std::min(begin + programs_per_take, programs_.size())});
    }
  }

  // The ranges handed back, once every thread is done.
  std::vector<range>& handed_back() { return handed_back_; }

  void run_range(runner& r, range todo) {
    std::size_t k = todo.begin;
    try {
      for (; k < todo.end; ++k) {
        r.run(*programs_[k], values_, n_, results_ + k * n_, outcomes_ + k * n_);
      }
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> hold(lock_);
      handed_back_.push_back({k, todo.end});  // reserved beforehand: this cannot allocate
      throw;
    }
  }

  // Room for every thread's hand-back, made before any starts.
  void reserve(unsigned threads) { handed_back_.reserve(threads); }

 private:
  std::span<const program* const> programs_;
  const std::int32_t* values_;
  std::size_t n_;
  std::int32_t* results_;
  std::uint8_t* outcomes_;
  std::atomic<std::size_t> next_{0};
  std::mutex lock_;
  std::vector<range> handed_back_;
};

}  // namespace

void run_many(std::span<const program* const> programs, const std::int32_t* values, std::size_t n,
              std::int32_t* results, std::uint8_t* outcomes, unsigned jobs, const simd::implementation& simd) {
  if (programs.empty() || n == 0) return;
  const std::size_t takes = (programs.size() + programs_per_take - 1) / programs_per_take;
  // More threads than the filter would ever start gain nothing, and
  // thousands asked for would cost their start-up alone.
  const unsigned asked = jobs == 0 ? available_cpus() : std::min(jobs, most_jobs);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(asked, takes));
  shared_work work(programs, values, n, results, outcomes);
  work.reserve(threads);
  {
    std::vector<thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([&work, &simd] {
          try {
            runner r(simd);
            work.serve(r);
          } catch (const std::bad_alloc&) {
            // Its programs are handed back; the others go on.
          }
        });
      } catch (const std::system_error&) {
        break;  // fewer serve
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    runner r(simd);
    try {
      work.serve(r);
    } catch (const std::bad_alloc&) {
      // Handed back, for this thread to try again once the others are done.
    }
  }
  // Every helper has joined: what was handed back, the caller runs alone,
  // and where even that runs out of memory, the call fails.
  const std::vector<range> left = std::move(work.handed_back());
  if (left.empty()) return;
  runner r(simd);
  for (const range todo : left) {
    for (std::size_t k = todo.begin; k < todo.end; ++k) r.run(*programs[k], values, n, results + k * n, outcomes + k * n);
  }
}

}  // namespace stackvm::library
