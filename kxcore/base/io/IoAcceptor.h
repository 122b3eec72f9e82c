#pragma once

#include "io/IoPtr.h"

namespace io {

// Receives new incoming connections.
class IoAcceptor {
 public:
  virtual ~IoAcceptor();
  virtual void ioAccept(IoPtr io) = 0;
};

}  // namespace io
