#include "io/GetAddrInfoException.h"

#include <netdb.h>

#include "io/ioMessages.h"

namespace io {

namespace {
const int kIoMessages = registerMessages();
}  // namespace

GetAddrInfoException::GetAddrInfoException(const char* call, int code) noexcept
    : plat::Exception(plat::kFmt, "%s: '%s' (%d)", call, gai_strerror(code), code), error_(code) {
  setType("GetAddrInfo");
}

plat::String GetAddrInfoException::localisedMessage() const {
  (void)kIoMessages;
  switch (error_) {
    case EAI_NONAME:
      return messageText("io_error_eai_noname");
    case EAI_AGAIN:
      return messageText("io_error_eai_again");
    case EAI_NODATA:
      return messageText("io_error_eai_nodata");
    default:
      return plat::String(message());
  }
}

}  // namespace io
