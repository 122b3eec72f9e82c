#include "rfbenc/JpegException.h"

namespace rfb {

JpegException::JpegException(const char* libraryMessage) noexcept
    : plat::Exception(plat::kFmt, "JPEG error: %s", libraryMessage ? libraryMessage : "") {
  setType("JpegException");
}

}  // namespace rfb
