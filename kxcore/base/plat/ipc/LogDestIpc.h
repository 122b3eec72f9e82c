#pragma once

// The "ipc" log destination of an auxiliary program: its log lines go as
// "logMsg" messages over the named-message channel to the process that
// started it, which answers with "setLogLevel" the highest level it wants.
//
// Any thread may log here: a message is copied into a bounded queue and the
// channel's thread is kicked, which sends the queue at its next loop pass.
// Nothing is sent before the parent's first "setLogLevel" on the current
// channel; until then at most 1000 lines (and a marker) wait, so a silent or
// stuck parent cannot exhaust the child's memory. Creating the destination
// registers the name "ipc", so a program must create it (instance) before
// its Log text is applied.

#include <pthread.h>

#include <memory>
#include <vector>

#include "io/MsgIpc.h"
#include "plat/Kickee.h"
#include "plat/LogDest.h"
#include "plat/LogDestMem.h"
#include "plat/Mutex.h"

namespace plat {

class Kicker;

class LogDestIpc : public LogDest, private Kickee, private io::MsgIpc::Reader {
 public:
  static constexpr int kMaxQueued = 1000;
  // Longer texts reach the parent cut to this many bytes.
  static constexpr int kMaxText = 1024;

  using Entry = LogDestMem::Entry;

  // The process-wide destination, made on first use and never destroyed
  // (static destructors of other units may still log). Making it installs
  // the flush that fatal assertions run before aborting.
  static LogDestIpc& instance();

  // Attaches the channel to the parent (null detaches). Call on the thread
  // that runs the channel, which needs an event loop, and with null before
  // the channel goes away. channel: not owned. Every attach starts
  // queuing until the parent's "setLogLevel".
  void setChannel(io::MsgIpc* channel);

  void write(int level, const char* srcName, const char* text) override;
  bool isReady() override { return true; }

  // Sends the queue now (nothing until the parent has answered); on the
  // channel's thread only.
  void flush();
  // One "logMsg", unless the parent's level is below the entry's.
  void sendLogMsg(const Entry& entry, bool flushChannel);

  // For tests and diagnostics.
  std::vector<Entry> queued() const;
  bool isChannelReady() const;

 private:
  LogDestIpc();
  ~LogDestIpc() override;

  void kicked(Kicker* kicker) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) override;
  void attached(io::MsgIpc* channel) override;
  void ipcDestroyed(io::MsgIpc* channel) override;

  static void flushForAssertion();

  mutable Mutex mutex_;
  std::vector<Entry> queue_;
  io::MsgIpc* channel_ = nullptr;  // not owned; null while detached
  pthread_t channelThread_{};      // the thread that attached channel_
  bool ready_ = false;
  std::unique_ptr<Kicker> kicker_;  // wakes the channel's thread while attached
};

}  // namespace plat
