// The executor's loops, built for the baseline instruction set.
#define STACKVM_KERNELS kernels_baseline
#define STACKVM_FEW_LANES
#include "kernel_loops.h"
