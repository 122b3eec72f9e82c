#pragma once

// A bidirectional connection: an input stream, an output stream, a set of
// named flags and one handler told when the connection is readable,
// writable or finished shutting down.
//
// Ownership: an Io has one holder at a time, who ends it with shutdown and
// never deletes it. From shutdown on the connection finishes on its own (at
// once when it has no event loop, else from the loop, after telling its
// handler shutdownComplete if asked) and deletes itself; a wrapper passes the
// shutdown to the Io it wraps. Only an Io that never had a handler may be
// deleted directly. Hold one in an io::IoPtr, whose deleter is
// shutdown(false, false); connectors and listeners hand new connections over
// (IoConnected, IoAcceptor) and the receiver becomes the holder.

#include "plat/StrSet.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class IoHandler;
class IoTransportDetails;

// Connection flags. Names in use: "incoming" (accepted by a listener),
// "secureTransport" (both ends local), "requiresQuery" and others set by the
// subsystems above. They travel with a connection handed to another process.
// "secureTransport" says only that the bytes never leave this machine; any
// local user can open such a connection, so it never stands for
// authentication. Flags may hold secrets (a pre-shared key in hex): the
// layer that reads one drops it, and an Io zeroes what is left when it goes.
using IoFlags = plat::StrSet;

class Io {
 public:
  // handler: not owned; none detaches. While a handler is set the streams
  // do not block: a read that would block raises rdr::BlockException.
  virtual void setHandler(IoHandler* handler, bool wantRead = true) = 0;
  // Gives up ownership: the connection finishes on its own (writing out
  // what is buffered when flush is set, telling the handler
  // shutdownComplete when tellHandler is set) and deletes itself. The
  // caller must not use the Io afterwards.
  virtual void shutdown(bool flush, bool tellHandler) = 0;
  // Queues the connection as readable now.
  virtual void markReadable();
  // The transport under the streams, when it has more to offer; not owned.
  virtual IoTransportDetails* transportDetails() { return nullptr; }
  // Names the connection in logs; kept by the Io.
  virtual const char* displayName() = 0;
  virtual plat::String peerEndpoint() = 0;
  virtual plat::String resolvedPeerEndpoint() { return peerEndpoint(); }
  virtual plat::String peerAddress() = 0;
  virtual plat::String myEndpoint() = 0;
  // Blocking time-out of both streams; -1 for none.
  virtual void setTimeout(int ms) = 0;
  virtual ~Io();

  // Ignored when present.
  void addFlag(const char* name);
  bool hasFlag(const char* name) const;
  const IoFlags& getFlags() const { return flags; }
  // Removes every flag that begins with prefix, zeroing its text first. A
  // wrapper drops the flag from the Io it wraps too.
  virtual void dropFlags(const char* prefix);

  rdr::InStream& getInStream() { return *in; }
  rdr::OutStream& getOutStream() { return *out; }

  // For handing the connection to another process: the flags, then the
  // input stream's unread bytes (a 32-bit count and the bytes).
  void writeTransferState(rdr::OutStream& os);
  // "Too much data for InStream buffer" when the bytes do not fit.
  void readTransferState(rdr::InStream& is);

 protected:
  Io() = default;
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  rdr::InStream* in = nullptr;    // owned by the implementation
  rdr::OutStream* out = nullptr;  // owned by the implementation
  IoFlags flags;
};

// Removes the flags that begin with prefix (all with an empty prefix),
// zeroing each text before it is freed.
void dropIoFlags(IoFlags& flags, const char* prefix);

// A 1-byte count, then each name as a length byte and its bytes.
void writeIoFlags(rdr::OutStream& os, const IoFlags& flags);
void readIoFlags(rdr::InStream& is, IoFlags& flags);

}  // namespace io
