// The executor's loops over rows of lanes, the same for every
// implementation, from the lane rules: each rule is applied to whole rows
// in loops of a fixed count, which the compiler turns into vectors of the
// implementation's width.

// Flags as wide as the values, so that the vectors of both hold as many lanes.
using flag = std::uint32_t;

// Applies a lane rule to the first n lanes, lane_group at a time: a loop of a
// fixed count that the compiler turns into whole vectors, with no remainder
// when n is a multiple of it.
template <class Flag, class Rule>
void each(std::int32_t* __restrict y, const std::int32_t* __restrict x, Flag* __restrict bad, std::size_t n,
          Rule rule) {
  std::size_t i = 0;
  for (; i + lane_group <= n; i += lane_group) {
    for (std::size_t j = 0; j < lane_group; ++j) y[i + j] = rule(y[i + j], x[i + j], bad[i + j]);
  }
  for (; i < n; ++i) y[i] = rule(y[i], x[i], bad[i]);
}

// The same with a constant for the second operand.
template <class Flag, class Rule>
void each(std::int32_t* __restrict y, std::int32_t k, Flag* __restrict bad, std::size_t n, Rule rule) {
  std::size_t i = 0;
  for (; i + lane_group <= n; i += lane_group) {
    for (std::size_t j = 0; j < lane_group; ++j) y[i + j] = rule(y[i + j], k, bad[i + j]);
  }
  for (; i < n; ++i) y[i] = rule(y[i], k, bad[i]);
}

inline void fill(std::int32_t* __restrict y, std::int32_t k, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = k;
}

inline void copy(std::int32_t* __restrict y, const std::int32_t* __restrict x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = x[i];
}

// Out of line, so that the loops take the reciprocal for the 32-bit value it
// is: computed in view, it is the low half of a 64-bit one, and the
// vectorizer multiplies at 64 bits by all of that.
[[gnu::noinline]] inline reciprocal_divisor reciprocal_of(std::int32_t k) { return reciprocal_divisor(magnitude(k)); }

// The rules as the loops take them, each instantiated for the flags it sets.
constexpr auto add_rule = [](std::int32_t y, std::int32_t x, auto& bad) { return add(y, x, bad); };
constexpr auto sub_rule = [](std::int32_t y, std::int32_t x, auto& bad) { return sub(y, x, bad); };
constexpr auto mul_rule = [](std::int32_t y, std::int32_t x, auto& bad) { return mul(y, x, bad); };
constexpr auto div_rule = [](std::int32_t y, std::int32_t x, auto& bad) { return divide(y, x, bad); };
constexpr auto mod_rule = [](std::int32_t y, std::int32_t x, auto& bad) { return modulo(y, x, bad); };
constexpr auto neg_rule = [](std::int32_t y, std::int32_t x, auto& bad) { return negate(y, x, bad); };

// Runs the batch's code on its first n lanes, setting bad for each that fails.
template <class Flag>
void run_steps(const batch& b, std::size_t n, Flag* __restrict bad) {
  auto row = [&b](std::uint32_t slot) { return b.rows + slot * b.stride; };
  for (const step* t = b.code; t != b.code + b.steps; ++t) {
    std::int32_t* y = row(t->dst);
    switch (t->op) {
      case kernel::set: fill(y, t->k, n); break;
      case kernel::copy: copy(y, row(t->src), n); break;
      case kernel::neg: each(y, 0, bad, n, neg_rule); break;
      case kernel::add: each(y, row(t->src), bad, n, add_rule); break;
      case kernel::sub: each(y, row(t->src), bad, n, sub_rule); break;
      case kernel::mul: each(y, row(t->src), bad, n, mul_rule); break;
      case kernel::div: each(y, row(t->src), bad, n, div_rule); break;
      case kernel::mod: each(y, row(t->src), bad, n, mod_rule); break;
      case kernel::addk: each(y, t->k, bad, n, add_rule); break;
      case kernel::subk: each(y, t->k, bad, n, sub_rule); break;
      case kernel::mulk: each(y, t->k, bad, n, mul_rule); break;
      case kernel::divk: {
        reciprocal_divisor by = reciprocal_of(t->k);  // k is never 0
        each(y, t->k, bad, n, [by](std::int32_t v, std::int32_t k, Flag& fail) { return quotient(v, k, by, fail); });
        break;
      }
      case kernel::modk: {
        reciprocal_divisor by = reciprocal_of(t->k);
        each(y, t->k, bad, n, [by](std::int32_t v, std::int32_t, Flag&) { return remainder(v, by); });
        break;
      }
    }
  }
}

void run(const batch& b) {
  // Rows as wide as a whole number of groups run whole groups, the lanes
  // past count included: those hold values of earlier runs, on which no rule
  // can reach undefined behaviour, and their results are never read.
  std::size_t n = b.stride % lane_group == 0 ? (b.count + lane_group - 1) / lane_group * lane_group : b.count;
  // Only the n lanes that run are cleared: short batches of small blocks
  // come often.
  flag bad[max_width];
  for (std::size_t i = 0; i < n; ++i) bad[i] = 0;
  run_steps(b, n, bad);
  // Through locals: a byte store may alias b itself, which would keep the
  // loop from vectorizing and reload both fields at every lane.
  std::uint8_t* __restrict failed = b.failed;
  const std::size_t count = b.count;
  for (std::size_t i = 0; i < count; ++i) failed[i] = static_cast<std::uint8_t>(bad[i]);
}

bool settle(const std::uint8_t* __restrict flags, const std::int32_t* __restrict row, std::size_t count,
            std::uint8_t doom, std::uint8_t* __restrict outcomes, std::int32_t* __restrict results) {
  // Two passes of one width each, so that both stay in vectors.
  std::uint8_t unclear = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t f = flags[i];
    unclear |= static_cast<std::uint8_t>(unclear_flag(f));
    outcomes[i] = f == 0 ? doom : failure_code_of_flag(f);
  }
  for (std::size_t i = 0; i < count; ++i) results[i] = outcomes[i] == 0 ? row[i] : 0;
  return unclear != 0;
}
