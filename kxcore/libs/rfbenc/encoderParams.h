#pragma once

#include "plat/ConfigParameter.h"

// Settings that steer the encoders, registered at static initialisation.

namespace rfb {

// "JpegQuality": 0 maximum compression .. 100 maximum quality; default 50.
plat::IntParameter& jpegQualityParam();
// "JrleReducedFormat": effective pixel format of JRLE's ZRLE pixels.
plat::StringParameter& jrleReducedFormatParam();
// "MiniUpdates": send only small updates.
plat::BoolParameter& miniUpdatesParam();
// "MiniUpdateSize": bytes that bound a mini update.
plat::IntParameter& miniUpdateSizeParam();
// "ZlibLevel": -1 automatic, 0..9.
plat::IntParameter& zlibLevelParam();
// "ZstdLevel": 0 automatic, -10 .. the library's maximum.
plat::IntParameter& zstdLevelParam();

}  // namespace rfb
