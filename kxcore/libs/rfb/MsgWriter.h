#pragma once

#include <cstdint>

#include "plat/NonCopyable.h"

namespace rdr {
class OutStream;
}

namespace rfb {

class ConnClose;
class SConnection;

// The connection-level messages every generation shares (extensions, close,
// sync) and the framing hooks of the generation.
class MsgWriter : plat::NonCopyable {
 public:
  // conn: not owned; outlives the writer. os: not owned.
  MsgWriter(SConnection* conn, rdr::OutStream* os);
  virtual ~MsgWriter();

  virtual void writeEnableExtension(const char* name, bool enabled);
  // Opens an extension message and returns the stream for its payload; the
  // caller ends it with endMsg(true).
  virtual rdr::OutStream* startExtensionMsg(const char* name);
  // The largest payload one extension message of that name may carry.
  virtual int maxExtensionPayload(const char* name);
  virtual void writeClose(const ConnClose& reason);
  virtual void writeSync(uint32_t id, bool isReply);
  virtual rdr::OutStream* startMsg(int type) = 0;
  virtual void endMsg(bool flush) = 0;

  rdr::OutStream* getOutStream() const { return os; }

 protected:
  // What one message may hold on the writer's stream.
  virtual int largestMessage();
  // A memory stream with a maximum holds what is left under it; any other
  // stream has no limit of its own.
  static int largestMessageOn(rdr::OutStream* s);

  SConnection* conn;   // not owned
  rdr::OutStream* os;  // not owned
};

}  // namespace rfb
