// Seeds of the agent-protocol harness: every message of each end, alone
// and all in a row, split at several points.

#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "svr/AgentProtocol.h"

std::vector<std::string> fuzzSeeds();

namespace {

template <typename Msg>
std::string frame(const Msg& msg) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8(svr::agentMsgName(msg));
  svr::writeAgentMsgBody(v4, msg);
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

rfb::Region twoBoxes() {
  rfb::Region r(rfb::Rect(0, 0, 10, 10));
  r.assignUnion(rfb::Region(rfb::Rect(20, 0, 30, 10)));
  return r;
}

std::string posixDescriptor() {
  rdr::MemOutStream out;
  out.writeU8(0);
  out.writeU32(0x1000);
  out.writeU32(8);
  out.writeBytes("/zel-1-0", 8);
  out.writeU8(0);
  out.writeU64(0);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  rfbext::MonitorInfo monitor;
  monitor.number = 1;
  monitor.area[2] = 1920;
  monitor.area[3] = 1080;
  monitor.id = "A";
  monitor.name = "Monitor";
  const std::vector<std::string> toAgent = {
      frame<svr::ToAgentMsg>(svr::AgentStart{}),
      frame<svr::ToAgentMsg>(svr::AgentStop{}),
      frame<svr::ToAgentMsg>(svr::AgentFbUpdateRequest{}),
      frame<svr::ToAgentMsg>(svr::AgentPointerEvent{10, 20, 1, false}),
      frame<svr::ToAgentMsg>(svr::AgentKeyEvent{0xff0d, true}),
      frame<svr::ToAgentMsg>(svr::AgentClientCutText{"text"}),
      frame<svr::ToAgentMsg>(svr::AgentSetParams{{{"Log", "*:stderr:30", 20}, {"A", "1", 0}}}),
      frame<svr::ToAgentMsg>(svr::AgentSetLogLevel{30}),
      frame<svr::ToAgentMsg>(svr::AgentSetXServerOwner{1000, 1000}),
      frame<svr::ToAgentMsg>(svr::AgentSetDisplayMode{1920, 1080}),
      frame<svr::ToAgentMsg>(svr::AgentSetMonitor{"A"}),
  };
  const std::vector<std::string> fromAgent = {
      frame<svr::FromAgentMsg>(svr::AgentInit{}),
      frame<svr::FromAgentMsg>(svr::AgentInitRectAndPf{rfb::Rect(0, 0, 1920, 1080), pf}),
      frame<svr::FromAgentMsg>(
          svr::AgentSetPixelBuffer{pf, rfb::Rect(0, 0, 16, 8), 16, true, {posixDescriptor()}}),
      frame<svr::FromAgentMsg>(svr::AgentSetPixelBuffer{pf, rfb::Rect(0, 0, 16, 8), 16, false, {}}),
      frame<svr::FromAgentMsg>(svr::AgentSetColourMapEntries{0, {{1, 2, 3}, {4, 5, 6}}}),
      frame<svr::FromAgentMsg>(svr::AgentServerCutText{"clip"}),
      frame<svr::FromAgentMsg>(svr::AgentBell{}),
      frame<svr::FromAgentMsg>(svr::AgentDesktopFailure{"gone", "X"}),
      frame<svr::FromAgentMsg>(svr::AgentCloseClients{"bye", "T", 7}),
      frame<svr::FromAgentMsg>(
          svr::AgentFbUpdate{rfb::Region(rfb::Rect(0, 0, 10, 10)), 5, -2, twoBoxes()}),
      frame<svr::FromAgentMsg>(svr::AgentSetCursorImage{}),
      frame<svr::FromAgentMsg>(svr::AgentSetCursorImage{
          true, rfb::PixelFormat::rgba32(), rfb::Rect(-1, -1, 1, 1), 128, std::string(16, 'p')}),
      frame<svr::FromAgentMsg>(svr::AgentSetCursorPos{3, 4}),
      frame<svr::FromAgentMsg>(svr::AgentLocalInput{}),
      frame<svr::FromAgentMsg>(svr::AgentSetBlankRegion{twoBoxes()}),
      frame<svr::FromAgentMsg>(svr::AgentLogMsg{30, "X11Desktop", "started"}),
      frame<svr::FromAgentMsg>(svr::AgentCaptureBroken{true}),
      frame<svr::FromAgentMsg>(svr::AgentDesktopUidChanged{1000, "/run/user/1000/xauth"}),
      frame<svr::FromAgentMsg>(svr::AgentDisplayModesSupported{true}),
      frame<svr::FromAgentMsg>(svr::AgentDisplayModesUpdated{}),
      frame<svr::FromAgentMsg>(svr::AgentMonitorsUpdated{{monitor, monitor}, "", "A"}),
  };
  std::vector<std::string> pool;
  // Even first bytes feed the server's reader, odd ones the agent's.
  for (int end : {0, 1}) {
    const std::vector<std::string>& messages = end ? toAgent : fromAgent;
    std::string all;
    for (const std::string& m : messages) {
      for (int split : {0, 0x40, 0x80, 0xfe})
        pool.push_back(std::string(1, char(split | end)) + m);
      all += m;
    }
    pool.push_back(std::string(1, char(0x80 | end)) + all);
  }
  return pool;
}
