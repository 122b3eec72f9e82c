#pragma once

// The parent's side of the log channel: a log source under which the lines
// that children send ("logMsg") are written, as "child source: text" at the
// child's level, and which tells each child ("setLogLevel") how verbose to
// be, again whenever this source's own level changes. Lives on the parent's
// main thread with the children's channels.

#include <map>
#include <set>

#include "io/MsgIpc.h"
#include "plat/LogSrc.h"

namespace plat {

class LogSrcViaIpc : public LogSrc, private io::MsgIpc::Reader {
 public:
  // name: borrowed static text, as for every source.
  explicit LogSrcViaIpc(const char* name);
  ~LogSrcViaIpc() override;

  // add: reads "logMsg" from channel (not owned) and sends it "setLogLevel"
  // with level, or with this source's own level when level is -1. Without
  // add the channel is forgotten; do so before it is destroyed or re-used.
  void setChannel(io::MsgIpc* channel, bool add, int level = -1);
  // "setLogLevel" with the channel's own level, else this source's.
  void sendLogLevel(io::MsgIpc* channel);

  // The base computation, then the new level goes to every child.
  void recomputeLevel() override;

  bool hasChannel(io::MsgIpc* channel) const { return children_.count(channel) != 0; }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) override;
  void ipcDestroyed(io::MsgIpc* channel) override;

  std::set<io::MsgIpc*> children_;        // not owned
  std::map<io::MsgIpc*, int> overrides_;  // -1: follow this source's level
};

}  // namespace plat
