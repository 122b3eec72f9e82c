#pragma once

namespace plat {
class Exception;
}

namespace io {

class Io;
class IoConnector;

// Told how an asynchronous connect ended.
class IoConnected {
 public:
  virtual ~IoConnected();
  // Ownership of io passes to the callee.
  virtual void connected(IoConnector* connector, Io* io) = 0;
  virtual void connectFailed(IoConnector* connector, const plat::Exception& e) = 0;
};

}  // namespace io
