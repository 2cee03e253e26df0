// What the generic code needs from outside it: included by each
// implementation before its target region, so that no standard header and
// none of the lane rules is built anew for a newer CPU.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blanks.h"
#include "digits.h"
#include "lanes.h"
#include "machine.h"
#include "simd/implementation.h"
#include "simd/target.h"
