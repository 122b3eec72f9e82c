// Fuzz harness of the agent protocol's readers, both ends: what an agent
// sends into the server's reader, or what a server sends into the agent's.
// The first byte picks the end (bit 0) and where the input is split into two
// writes; the rest is what the peer sends. Every message read must be
// written again as bytes that read back to the same message.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "FuzzSupport.h"
#include "agent/AgentProtocol.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/MemOutStream.h"

namespace {

template <typename Msg>
class AgentEnd : public io::MsgIpc::Reader {
 public:
  explicit AgentEnd(io::MsgIpc* channel) {
    setIpc(channel);
    channel->addReader(nullptr, this);
  }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    Msg msg;
    if (!reader_.read(name, in, msg)) return false;
    const std::string once = bodyOf(msg);
    Msg again = parse(agent::agentMsgName(msg), once);
    if (again.index() != msg.index() || bodyOf(again) != once) abort();
    return true;
  }
  void attached(io::MsgIpc*) override { reader_.reset(); }

  static std::string bodyOf(const Msg& msg) {
    rdr::MemOutStream out;
    agent::writeAgentMsgBody(out, msg);
    return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
  }
  static Msg parse(const char* name, const std::string& body) {
    if constexpr (std::is_same_v<Msg, agent::ToAgentMsg>) {
      return agent::parseToAgentMsg(name, body.data(), body.size());
    } else {
      return agent::parseFromAgentMsg(name, body.data(), body.size());
    }
  }

  agent::AgentMsgReader reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket buffers hold the whole input, so the writes never block.
  if (size < 1 || size > 65536) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const size_t split = body * (data[0] >> 1) / 127;
  {
    int fds[2];
    os::makeSocketPair(fds);
    io::MsgIpc channel(nullptr, (data[0] & 1) ? "Server" : "Agent");
    std::unique_ptr<io::MsgIpc::Reader> end;
    if (data[0] & 1) {
      end = std::make_unique<AgentEnd<agent::ToAgentMsg>>(&channel);
    } else {
      end = std::make_unique<AgentEnd<agent::FromAgentMsg>>(&channel);
    }
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    fuzz::writeInTwoAndClose(loop, fds[1], data + 1, body, split);
    end.reset();
  }
  fuzz::drain(loop);
  return 0;
}
