// The generic kernels that every implementation builds over its bytes.h:
// the lane loops, the run parser, the skims, the word pass and the tiny
// pass. Included inside the implementation's namespace and target region,
// after masks.h, numbers.h and the implementation's bytes.h.
#include "simd/generic/lane_loops.h"
#include "simd/generic/run_parser.h"
#include "simd/generic/skim.h"
#include "simd/generic/words.h"
#include "simd/generic/tiny.h"
