/*
 * Defines the encoders' settings as objects private to this file, each with its default, and hands
 * them out by reference so that all callers read the same parameter. They are built at static
 * initialisation, so the accessors are for code that runs after it.
 */
#include "rfbenc/encoderParams.h"

#include <zstd.h>

namespace rfb {

namespace {

plat::IntParameter jpegQuality(
    "JpegQuality", "Default JPEG compression.  0 - Maximum compression, 100 = Maximum quality", 50,
    false, nullptr, 0, 100);
plat::StringParameter jrleReducedFormat("JrleReducedFormat",
                                        "Effective pixel format for ZRLE-encoded pixels in JRLE",
                                        "rgb666");
plat::BoolParameter miniUpdates("MiniUpdates",
                                "Send only small updates to avoid problems on slow links", false);
// The upper bound is the largest 32-bit int, so ZRLEEncoder can pass what remains of the budget as
// an int. 0 sets no limit there, as if MiniUpdates were off.
plat::IntParameter miniUpdateSize("MiniUpdateSize", "Size in bytes to restrict mini updates", 16384,
                                  false, nullptr, 0, 2147483647);
plat::IntParameter zlibLevel("ZlibLevel", "Zlib compression level (-1=auto, 0=lowest)", -1, false,
                             nullptr, -1, 9);
// At 0, ZRLE2Encoder picks -3 for 32-bit pixels and 7 for others.
plat::IntParameter zstdLevel("ZstdLevel", "Zstd compression level (0=auto,1=lowest,-1=very low)", 0,
                             false, nullptr, -10, ZSTD_maxCLevel());

}  // namespace

plat::IntParameter& jpegQualityParam() {
  return jpegQuality;
}
plat::StringParameter& jrleReducedFormatParam() {
  return jrleReducedFormat;
}
plat::BoolParameter& miniUpdatesParam() {
  return miniUpdates;
}
plat::IntParameter& miniUpdateSizeParam() {
  return miniUpdateSize;
}
plat::IntParameter& zlibLevelParam() {
  return zlibLevel;
}
plat::IntParameter& zstdLevelParam() {
  return zstdLevel;
}

}  // namespace rfb
