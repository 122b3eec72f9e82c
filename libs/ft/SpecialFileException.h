#pragma once

#include "plat/Exception.h"

namespace ft {

// A path that is neither a regular file nor a directory: "%s is a special
// file" with the entry name. Devices, pipes and sockets are never offered.
class SpecialFileException : public plat::ExceptionFmt {
 public:
  explicit SpecialFileException(const char* name);
};

}  // namespace ft
