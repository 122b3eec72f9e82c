#pragma once

#include "rfb/Rgba.h"

namespace rfb {

// Updates the destination colour d from the source colour s; components
// 0..255, divisions truncate.
using BlendOp = void (*)(const Rgba& s, Rgba& d);

// d = s.
void blendCopy(const Rgba& s, Rgba& d);
// s premultiplied, drawn over d.
void blendOver(const Rgba& s, Rgba& d);
// s drawn over d at half strength.
void blendHalfOver(const Rgba& s, Rgba& d);
// d = the grey of s, with s's alpha.
void blendGrey(const Rgba& s, Rgba& d);
// The grey of s drawn over d.
void blendGreyOver(const Rgba& s, Rgba& d);
// d = s with its colour multiplied by its alpha.
void blendPremultiply(const Rgba& s, Rgba& d);
// d = s with its colour divided by its alpha; all 0 for alpha 0.
void blendUnpremultiply(const Rgba& s, Rgba& d);

}  // namespace rfb
