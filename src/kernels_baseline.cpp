// The executor's loops, built for the baseline instruction set.
#define STACKVM_KERNELS kernels_baseline
#include "kernel_loops.h"
