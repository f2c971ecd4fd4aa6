#pragma once
// Kernels marked VELKORA_SIMD_CLONES are built twice, for x86-64-v3 (AVX2, FMA) and for the
// baseline, and the loader picks the one the processor runs; sanitizer builds keep the
// baseline alone.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define VELKORA_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELKORA_SIMD_CLONES
#endif
