#pragma once

// Invariants of our own data, written down once beside the data and checked
// where it changes: PLAT_INVARIANT stops the process as PLAT_ASSERT does in
// the debug builds (the tests', the sanitizers', the fuzzers'); in an
// optimised build, which CMake compiles with NDEBUG, it is nothing and its
// expression is not evaluated, so it may cost what a hot path could not
// pay. Never for outside input, which is checked and refused first.

#include "plat/Exception.h"

#ifndef NDEBUG
#define PLAT_INVARIANT(expr) PLAT_ASSERT(expr)
#define PLAT_INVARIANT_DETAIL(expr, ...) PLAT_ASSERT_DETAIL(expr, __VA_ARGS__)
#else
#define PLAT_INVARIANT(expr) \
  do {                       \
    if (false) (void)(expr); \
  } while (0)
#define PLAT_INVARIANT_DETAIL(expr, ...) PLAT_INVARIANT(expr)
#endif
