#include "fops/svr/SFopsSupportedExtension.h"

namespace fops {

const char* SFopsSupportedExtension::name() const {
  return "SFopsSupported";
}

bool SFopsSupportedExtension::readMessage(rdr::InStream&, rfb::Connection&) {
  return true;
}

}  // namespace fops
