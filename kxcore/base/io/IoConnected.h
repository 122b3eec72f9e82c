#pragma once

namespace plat {
class Exception;
}

#include "io/IoPtr.h"

namespace io {

class IoConnector;

// Told how an asynchronous connect ended.
class IoConnected {
 public:
  virtual ~IoConnected();
  virtual void connected(IoConnector* connector, IoPtr io) = 0;
  virtual void connectFailed(IoConnector* connector, const plat::Exception& e) = 0;
};

}  // namespace io
