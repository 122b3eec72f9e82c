#pragma once

namespace io {

class Io;
class IoConnected;

// Makes an outgoing connection.
class IoConnector {
 public:
  virtual ~IoConnector();
  // Begins connecting asynchronously; callback: not owned, outlives the
  // attempt.
  virtual void start(IoConnected* callback) = 0;
  // Connects synchronously; the caller owns the result. Connectors that
  // work only asynchronously keep the default, which raises.
  virtual Io* connect();
  // Names the method for users.
  virtual const char* methodName();
};

}  // namespace io
