#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rfb/PixelFormat.h"

// Texts of the "RFB" video codec's SDP format parameters.

namespace rfb {

// "depth/bpp,le|be" then ",pal" or the channel maxima and shifts (alpha
// only when present).
std::string pixelFormatText(const PixelFormat& pf);
// The reverse, starting from the default format; none for any malformed or
// out-of-range text.
std::optional<PixelFormat> parsePixelFormatText(const std::string& text);
// Decimal ints joined by ","; "" is the empty list; none otherwise.
std::optional<std::vector<int>> parseNumberList(const std::string& text);
// "sprop-enc=...;sprop-pf=...;sprop-init-size=w,h".
std::string localFmtp(const std::vector<int>& encodings, const PixelFormat& pf, int width,
                      int height);

}  // namespace rfb
