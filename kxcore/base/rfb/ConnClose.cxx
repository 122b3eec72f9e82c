/*
 * Builds the exception, with null message and type set as empty strings.
 */
#include "rfb/ConnClose.h"

namespace rfb {

ConnClose::ConnClose(const char* message, const char* type, int code)
    : code_(code), text_(message) {
  setMessage(message ? message : "");
  setType(type ? type : "");
}

ConnClose::~ConnClose() = default;

}  // namespace rfb
