#include "rfb/ImageGetter.h"

namespace rfb {

ImageGetter::~ImageGetter() = default;

}  // namespace rfb
