#pragma once

namespace io {

class IoAcceptor;

// A source of incoming connections.
class Listener {
 public:
  virtual ~Listener();
  // acceptor: not owned; none stops accepting.
  virtual void setAcceptor(IoAcceptor* acceptor) = 0;
};

}  // namespace io
