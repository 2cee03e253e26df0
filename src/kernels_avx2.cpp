// The executor's loops, built for the avx2 instruction set.
#define STACKVM_KERNELS kernels_avx2
#include "kernel_loops.h"
