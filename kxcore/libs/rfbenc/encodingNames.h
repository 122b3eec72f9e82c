#pragma once

#include "plat/String.h"

// The table of encoding numbers and names, pseudo-encodings included.

namespace rfb {

inline constexpr int kEncodingRaw = 0;
inline constexpr int kEncodingCopyRect = 1;
inline constexpr int kEncodingRRE = 2;
inline constexpr int kEncodingHextile = 5;
inline constexpr int kEncodingZlib = 6;
inline constexpr int kEncodingTRLE = 15;
inline constexpr int kEncodingZRLE = 16;
inline constexpr int kEncodingJPEG = 21;
inline constexpr int kEncodingJRLE = 22;
inline constexpr int kEncodingZRLE2 = 24;
inline constexpr int kPseudoEncodingCursor = -239;
inline constexpr int kPseudoEncodingDesktopSize = -223;
inline constexpr int kPseudoEncodingCursorWithAlphaOld = -311;
inline constexpr int kPseudoEncodingCursorWithAlpha = -314;

// The number of the first name equal to name ignoring ASCII case; -1 for
// none and for null.
int encodingNum(const char* name);
// The name, or "[unknown encoding %d]".
plat::String encodingName(int encoding);
// "Name(n)" per entry, separated by blanks; null for an empty list.
plat::String encodingListText(int count, const int* encodings);
// 21 and 22.
bool isJpegEncoding(int encoding);
// Raw, RRE, Hextile, Zlib, TRLE, ZRLE and ZRLE2.
bool isLosslessEncoding(int encoding);

}  // namespace rfb
