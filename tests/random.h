// The random cases of the tests, all from one small generator whose numbers
// follow from the seed alone: a case that fails comes back with the same
// bytes under any compiler and standard library, which std's distributions
// do not promise.
#pragma once

#include <cstddef>
#include <cstdint>

class random_numbers {
 public:
  explicit random_numbers(std::uint64_t seed) : state_(seed) {}

  // 64 bits, by splitmix64: any seed, 0 and neighbours too, starts well.
  std::uint64_t bits() {
    std::uint64_t z = state_ += 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  // A number from 0 to n - 1, for n > 0. The remainder leans towards small
  // numbers by less than n / 2^64, far too little for any test to see.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(bits() % n); }

  // A number from lo to hi, both included, for lo <= hi.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + (span == 0 ? bits() : bits() % span));
  }

  // True once in n times, on average.
  bool one_in(std::size_t n) { return below(n) == 0; }

  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};
