// The executor's loops, built for the avx512 instruction set.
#define STACKVM_KERNELS kernels_avx512
#include "kernel_loops.h"
