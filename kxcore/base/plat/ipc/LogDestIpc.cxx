#include "plat/ipc/LogDestIpc.h"

#include <stdint.h>

#include <utility>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ipc/Kicker.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace plat {

LogDestIpc& LogDestIpc::instance() {
  static LogDestIpc* dest = new LogDestIpc;
  return *dest;
}

LogDestIpc::LogDestIpc() : LogDest("ipc") {
  setAssertionFlusher(&LogDestIpc::flushForAssertion);
}

LogDestIpc::~LogDestIpc() = default;

void LogDestIpc::flushForAssertion() {
  LogDestIpc& dest = instance();
  {
    MutexLocker lock(dest.mutex_);
    // Sending from another thread could interleave with a message that the
    // channel's thread is writing; those lines stay queued.
    if (!dest.channel_ || !pthread_equal(dest.channelThread_, pthread_self())) return;
  }
  dest.flush();
}

void LogDestIpc::setChannel(io::MsgIpc* channel) {
  std::unique_ptr<Kicker> old;
  MutexLocker lock(mutex_);
  if (channel_) channel_->removeReader(this);
  channel_ = channel;
  setIpc(channel);
  ready_ = false;
  std::unique_ptr<Kicker> kicker;
  if (channel) {
    channel->addReader("setLogLevel", this);
    channelThread_ = pthread_self();
    kicker.reset(new Kicker(static_cast<Kickee*>(this)));
  }
  old = std::move(kicker_);
  kicker_ = std::move(kicker);
}

void LogDestIpc::write(int level, const char* srcName, const char* text) {
  MutexLocker lock(mutex_);
  if (getMaxLevel() < level) return;
  size_t n = queue_.size();
  if (n < static_cast<size_t>(kMaxQueued)) {
    queue_.push_back({level, srcName ? srcName : "", text ? text : ""});
  } else if (n == static_cast<size_t>(kMaxQueued)) {
    queue_.push_back({0, "LogDestIpc", "Too many messages, discarding further ones"});
  } else {
    return;
  }
  if (channel_ && ready_ && kicker_) kicker_->kick();
}

void LogDestIpc::flush() {
  std::vector<Entry> taken;
  io::MsgIpc* channel;
  {
    MutexLocker lock(mutex_);
    if (!ready_ || !channel_) return;
    taken.swap(queue_);
    channel = channel_;
  }
  size_t sent = 0;
  try {
    for (; sent < taken.size(); sent++)
      sendLogMsg(taken[sent], false);
    channel->getOutStream().flush();
  } catch (Exception&) {
    // The channel reports its own failures; what was not sent waits, ahead
    // of anything logged meanwhile, for the next ready channel.
    MutexLocker lock(mutex_);
    taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(sent));
    for (Entry& e : queue_)
      taken.push_back(std::move(e));
    if (taken.size() > static_cast<size_t>(kMaxQueued) + 1) taken.resize(kMaxQueued + 1);
    queue_.swap(taken);
  }
}

void LogDestIpc::sendLogMsg(const Entry& entry, bool flushChannel) {
  if (getMaxLevel() < entry.level) return;
  io::MsgIpc* channel;
  {
    MutexLocker lock(mutex_);
    channel = channel_;
  }
  if (!channel) return;
  rdr::OutStreamV4& os = channel->writeMsg("logMsg");
  os.writeU32(static_cast<uint32_t>(entry.level));
  os.writeString8(entry.source.c_str());
  os.writeString32(entry.text.c_str(), kMaxText);
  os.endMsg(flushChannel);
}

std::vector<LogDestIpc::Entry> LogDestIpc::queued() const {
  MutexLocker lock(mutex_);
  return queue_;
}

bool LogDestIpc::isChannelReady() const {
  MutexLocker lock(mutex_);
  return channel_ && ready_;
}

void LogDestIpc::kicked(Kicker*) {
  flush();
}

bool LogDestIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc* channel) {
  int level = static_cast<int32_t>(in.readU32());
  {
    MutexLocker lock(mutex_);
    if (channel != channel_) return true;
    setMaxLevel(level);
    ready_ = true;
  }
  // Every source now admits no more than the parent wants.
  for (LogSrc* s = LogSrc::first(); s; s = s->nextSrc())
    s->recomputeLevel();
  flush();
  return true;
}

void LogDestIpc::attached(io::MsgIpc* channel) {
  // A new or lost connection is a new session: queue until it answers.
  MutexLocker lock(mutex_);
  if (channel == channel_) ready_ = false;
}

void LogDestIpc::ipcDestroyed(io::MsgIpc* channel) {
  std::unique_ptr<Kicker> old;
  MutexLocker lock(mutex_);
  if (channel != channel_) return;
  channel_ = nullptr;
  setIpc(nullptr);
  ready_ = false;
  old = std::move(kicker_);
}

}  // namespace plat
