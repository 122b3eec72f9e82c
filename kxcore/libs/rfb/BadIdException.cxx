#include "rfb/BadIdException.h"

namespace rfb {

BadIdException::BadIdException(const char* text) noexcept : plat::Exception(text) {
  setType("BadId");
}

}  // namespace rfb
