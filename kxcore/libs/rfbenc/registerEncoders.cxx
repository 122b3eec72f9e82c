#include "rfbenc/HextileEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace rfb {

// The built-in encoders, in this order: Raw, Hextile, ZRLE, ZRLE2, TRLE,
// JPEG, JRLE. Each encoder adds its line here as it is built.
void registerEncoders() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Every program that registers encoders carries their parameters.
  jpegQualityParam();
  registerEncoder(kEncodingRaw, &RawEncoder::create, true);
  registerEncoder(kEncodingHextile, &HextileEncoder::create, true);
}

}  // namespace rfb
