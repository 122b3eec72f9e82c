#pragma once

#include "Xregion/miregion.h"

namespace rfb {

// The box of a Region: four signed 16-bit coordinates, x2 and y2 exclusive.
// Converting an rfb::Rect clamps each coordinate into -32768..32767.
using RgnRect = Xregion::Box;

}  // namespace rfb
