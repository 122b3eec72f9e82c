#pragma once

// A channel bound to one connection: it installs itself as the
// connection's handler and tells its owner when data can be read, when the
// connection went away and when reading failed. A failure while the owner
// reacts to data is logged, told to the owner, and closes the connection;
// rdr::BlockException only means that more data must arrive.
//
// A channel and its connection belong to the thread whose loop serves the
// connection.

#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "plat/String.h"
#include "rdr/NullOutStream.h"

namespace plat {
class Exception;
}
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class Io;

class Ipc : public IoAcceptor, public IoHandler {
 public:
  class Callback {
   public:
    virtual ~Callback();
    // Input can be read. Exceptions other than rdr::BlockException close the
    // channel (error, then closed, are told).
    virtual void dataAvailable(Ipc& ipc) = 0;
    // The connection went away; the channel is detached.
    virtual void closed(Ipc& ipc) = 0;
    // Reading failed; told before the channel closes.
    virtual void error(Ipc& /*ipc*/, const plat::Exception& /*e*/) {}
  };

  // callback: not owned, outlives the channel. paused: the channel does not
  // handle the connection's events, so its streams block and the owner reads
  // synchronously.
  Ipc(const char* name, Callback* callback, bool paused);
  // Shuts a connection still attached down at once (flushing first when
  // flushOnClose is set).
  ~Ipc() override;

  // A channel that has a connection stops the process.
  void ioAccept(IoPtr io) override;
  void setPaused(bool paused);
  bool isPaused() const { return paused; }
  // Gives the connection back without closing it; the channel is detached.
  IoPtr detach();
  // Detaches and shuts the connection down at once; nothing when detached.
  void closeIo();
  void setFlushOnClose(bool flush) { flushOnClose = flush; }

  const char* getName() const { return name.get(); }
  bool isAttached() const { return io != nullptr; }
  Io* getIo() const { return io.get(); }
  // Null while detached.
  rdr::InStream* getInStream() const { return in; }
  // The discarding stream while detached: writes are counted and dropped.
  rdr::OutStream& getOutStream() const { return *out; }
  rdr::OutStream& getNullOutStream() { return nullOut; }

  void readable(Io* io) override;
  void shutdownComplete(Io* io) override;

 private:
  plat::String name;
  Callback* callback;  // not owned
  IoPtr io;            // null while detached
  rdr::InStream* in = nullptr;
  rdr::OutStream* out;
  rdr::NullOutStream nullOut;
  bool paused;
  bool flushOnClose = false;
};

}  // namespace io
