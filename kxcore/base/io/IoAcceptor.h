#pragma once

namespace io {

class Io;

// Receives new incoming connections.
class IoAcceptor {
 public:
  virtual ~IoAcceptor();
  // Takes ownership of io.
  virtual void ioAccept(Io* io) = 0;
};

}  // namespace io
