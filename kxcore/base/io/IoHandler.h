#pragma once

namespace io {

class Io;

// Told about one connection by its event loop. Exceptions other than
// rdr::BlockException from readable or writable make the connection log
// them and shut down, telling shutdownComplete.
//
// Lifetime, for these calls and every callback interface of io (IoConnected,
// IoAcceptor, ...): inside a call the handler may shut the connection down
// and destroy what it owns, the object that called it included. The caller
// touches nothing of itself after a call returns; a connection that deletes
// itself does so last, after telling its handler.
class IoHandler {
 public:
  virtual ~IoHandler();
  virtual void readable(Io* io) = 0;
  // The connection may be written; told once after every setHandler.
  virtual void writable(Io* /*io*/) {}
  // The connection finished shutting down and is about to delete itself.
  virtual void shutdownComplete(Io* /*io*/) {}
};

}  // namespace io
