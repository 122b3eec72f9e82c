#pragma once

// The inner step of the frame comparison: one row of a band of blocks,
// compared and copied in a single pass over the frame and the copy. A level
// is 0 (portable), 1 (SSE2) or 2 (AVX2); every level gives the same flags
// and the same copy, which the tests check.

#include <cstddef>
#include <cstdint>

namespace rfb::impl {

// The widest level this processor runs.
int cpuDiffLevel();

// The row of rowBytes is cut into blocks of blockBytes, the last one
// possibly shorter. A block of cur that differs from old in this row gets
// differs[b] = 1; flags already set stay set. Then:
//  - copy == old: the copy takes cur's bytes of every flagged block, and
//    nothing else is written (a block flagged by an earlier row is copied
//    without being read again);
//  - copy != old (a fresh copy beside one still read elsewhere): the copy
//    takes the whole row of cur.
using DiffRowFn = void (*)(const uint8_t* cur, const uint8_t* old, uint8_t* copy, size_t rowBytes,
                           size_t blockBytes, uint8_t* differs);
// The form of level, or the widest below it that exists.
DiffRowFn diffRow(int level);

}  // namespace rfb::impl
