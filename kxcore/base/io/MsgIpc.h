#pragma once

// Named messages over one connection. Each message is one framed message
// (see rdr::OutStreamV4) whose payload starts with the name (a length byte,
// at most 255 bytes of UTF-8) followed by the body. Incoming messages are
// dispatched by name to registered readers; a reader may serve many names,
// and a null name registers the catch-all reader. Unregistered names are
// logged or answered with "badMsg" (a message whose body is the name), and
// one starting with a byte of 64 or less closes the channel.
//
// Reading runs as a state machine (readStart, readName, readBody, skipRest)
// from the connection's readable events, or synchronously through
// readMessage on a paused channel.

#include <memory>

#include "io/IoAcceptor.h"
#include "io/Ipc.h"
#include "plat/DString.h"
#include "plat/DeleteGuard.h"
#include "plat/StrMap.h"
#include "plat/String.h"
#include "rdr/InStreamV4.h"
#include "rdr/OutStreamV4.h"

namespace io {

class MsgIpc : public IoAcceptor, private Ipc::Callback {
 public:
  class Reader {
   public:
    // Removes the reader from its channel (all its names).
    virtual ~Reader();
    // Reads the body of one message (in stands right after the name). True:
    // handled, the channel skips what is left of the body. False: more data
    // is needed; the same call is repeated from where the stream stands.
    // rdr::BlockException: the call is repeated from the start of the body.
    virtual bool processMsg(const char* name, rdr::InStream& in, MsgIpc* ipc) = 0;
    // The channel gained or lost its connection.
    virtual void attached(MsgIpc* /*ipc*/) {}
    // A channel the reader is registered with is being destroyed.
    virtual void ipcDestroyed(MsgIpc* ipc);

    // The channel this reader is registered with, set by its owner; not owned.
    void setIpc(MsgIpc* channel) { ipc = channel; }
    MsgIpc* getIpc() const { return ipc; }

   protected:
    MsgIpc* ipc = nullptr;
  };

  class Callback {
   public:
    virtual ~Callback();
    virtual void closed(MsgIpc* ipc) = 0;
    // Whether a message may be sent (outgoing) or processed now.
    virtual bool allowMsg(MsgIpc* /*ipc*/, const char* /*name*/, bool /*outgoing*/) { return true; }
    // Reading failed; the channel closes next.
    virtual void error(MsgIpc* /*ipc*/, const plat::Exception& /*e*/) {}
  };

  // callback: not owned, may be null. logDiscards: log messages written
  // while no connection is attached.
  MsgIpc(Callback* callback, const char* name, bool paused = false, bool logDiscards = false);
  // Tells every reader ipcDestroyed first; with closeOnDestroy closes as
  // close(false); a connection still attached is shut down at once.
  ~MsgIpc() override;

  // Starts reading.
  void ioAccept(IoPtr io) override;

  // Replaces the reader registered for name; r: not owned.
  void addReader(const char* name, Reader* r);
  void removeReader(Reader* r);
  void removeReaderName(const char* name);

  // Starts a message; the caller writes the body and ends it with the
  // stream's endMsg (flush true sends it now). Raises "MsgIpc::writeMsg:
  // Message not currently allowed" when the callback refuses.
  rdr::OutStreamV4& writeMsg(const char* name);

  // The reading loop, run when the connection has data.
  virtual void processMsgs();
  // Reads exactly one message synchronously (paused channels) and
  // dispatches it; expected, when given, is the only name accepted besides
  // "badMsg". The name read is then getMsgName().
  void readMessage(const char* expected);
  // Dispatches messages until one named name was handled (null: until an
  // exception ends the loop).
  void waitForMsg(const char* name);
  // Dispatches messages until the peer closes.
  void readUntilEnd();

  // Detaches and shuts the connection down at once and tells the readers;
  // tellCallback: also the callback's closed.
  void close(bool tellCallback);
  // Skips the rest of the message being read and hands the connection over
  // without closing it.
  IoPtr releaseIo();

  void setPaused(bool paused) { ipc.setPaused(paused); }
  void setReplyBadMsg(bool reply) { replyBadMsg = reply; }
  void setCloseOnDestroy(bool close) { closeOnDestroy = close; }
  void setCloseOnBadName(bool close) { closeOnBadName = close; }
  void setFlushOnClose(bool flush) { ipc.setFlushOnClose(flush); }

  const char* getName() const { return ipc.getName(); }
  const char* getMsgName() const { return msgName.str(); }
  bool isAttached() const { return ipc.isAttached(); }
  Io* getIo() const { return ipc.getIo(); }
  rdr::InStreamV4& getInStream() { return in; }
  rdr::OutStreamV4& getOutStream() { return out; }

 protected:
  virtual void ioClosed();
  virtual void ioError(const plat::Exception& e);

 private:
  using StepFn = bool (MsgIpc::*)();
  using Readers = plat::StrKeyMap<Reader*>;

  void dataAvailable(Ipc& ipc) override;
  void closed(Ipc& ipc) override;
  void error(Ipc& ipc, const plat::Exception& e) override;

  bool readStart();
  bool readName();
  bool readBody();
  bool skipRest();

  void detachStreams();
  void tellAttached();
  void eraseEntry(Readers::iterator it);

  Ipc ipc;
  Callback* callback;  // not owned
  rdr::InStreamV4 in;
  rdr::OutStreamV4 out;
  StepFn stateFn = nullptr;
  Readers readers;  // readers not owned
  Readers::iterator current;
  bool haveCurrent = false;
  plat::String expectedName;
  plat::DString msgName;
  bool logDiscards;
  bool replyBadMsg = false;
  bool closeOnDestroy = false;
  bool closeOnBadName = true;
  // Callbacks may destroy the channel; a running loop watches it and stops
  // touching the channel once it went.
  plat::DeleteGuard deleteGuard;
};

}  // namespace io
