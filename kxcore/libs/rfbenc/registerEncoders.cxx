#include "rfbenc/HextileEncoder.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/JrleEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace rfb {

// The built-in encoders, in this order: Raw, Hextile, ZRLE, ZRLE2, TRLE,
// JPEG, JRLE.
void registerEncoders() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Every program that registers encoders carries their parameters.
  jpegQualityParam();
  registerEncoder(kEncodingRaw, &RawEncoder::create, true);
  registerEncoder(kEncodingHextile, &HextileEncoder::create, true);
  registerEncoder(kEncodingZRLE, &ZRLEEncoder::create, true);
  registerEncoder(kEncodingZRLE2, &ZRLE2Encoder::create, true);
  registerEncoder(kEncodingTRLE, &TRLEEncoder::create, true);
  registerEncoder(kEncodingJPEG, &JpegEncoder::create, true);
  registerEncoder(kEncodingJRLE, &JrleEncoder::create, true);
}

}  // namespace rfb
