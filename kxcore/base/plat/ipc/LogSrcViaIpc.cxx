#include "plat/ipc/LogSrcViaIpc.h"

#include <stdint.h>

#include "plat/Exception.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace plat {

namespace {

// The longest text a child sends (see LogDestIpc).
constexpr unsigned kMaxChildText = 1024;

}  // namespace

LogSrcViaIpc::LogSrcViaIpc(const char* name) : LogSrc(name) {}

LogSrcViaIpc::~LogSrcViaIpc() {
  for (io::MsgIpc* channel : children_)
    channel->removeReader(this);
}

void LogSrcViaIpc::setChannel(io::MsgIpc* channel, bool add, int level) {
  if (!add) {
    if (children_.erase(channel)) channel->removeReader(this);
    overrides_.erase(channel);
    return;
  }
  children_.insert(channel);
  channel->addReader("logMsg", this);
  overrides_[channel] = level;
  sendLogLevel(channel);
}

void LogSrcViaIpc::sendLogLevel(io::MsgIpc* channel) {
  auto it = overrides_.find(channel);
  int level = it != overrides_.end() && it->second != -1 ? it->second : getLevel();
  rdr::OutStreamV4& os = channel->writeMsg("setLogLevel");
  os.writeU32(static_cast<uint32_t>(level));
  os.endMsg(true);
}

void LogSrcViaIpc::recomputeLevel() {
  LogSrc::recomputeLevel();
  for (io::MsgIpc* channel : children_) {
    try {
      sendLogLevel(channel);
    } catch (Exception&) {
      // A broken channel is its owner's to notice; the others still follow.
    }
  }
}

bool LogSrcViaIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  int level = static_cast<int32_t>(in.readU32());
  String source = in.readString8(true);
  // A longer text raises StringTooLongException: the channel's reading error.
  String text = in.readString32(kMaxChildText, true);
  char line[4096] = "";
  strCatFmtSafe(line, sizeof(line), "%s: %s", source.str(), text.str());
  // No early level test: the child already applied the level it was sent.
  write(level, line);
  return true;
}

void LogSrcViaIpc::ipcDestroyed(io::MsgIpc* channel) {
  children_.erase(channel);
  overrides_.erase(channel);
}

}  // namespace plat
