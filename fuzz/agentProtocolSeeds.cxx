// Seeds of the agent-protocol harness: every message of each end, alone
// and all in a row, split at several points.

#include <string>
#include <vector>

#include "agent/AgentProtocol.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

// Builds the inputs by running typed messages through the protocol's own writer, so each seed
// starts as a well-formed message instead of hand-written bytes. Messages are grouped by the end
// that reads them, framed, and given a leading control byte that selects that end and the split
// point. A message added to one of the two lists gets its split variants and its place in the
// combined seed without further changes.
std::vector<std::string> fuzzSeeds();

namespace {

// Msg has to be named at the call: deduction from an argument such as AgentStart{} would give that
// struct, not the message type of the whole direction that the writers take.
template <typename Msg>
std::string frame(const Msg& msg) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  // The name goes ahead of the body because the reader chooses how to parse the body by it.
  v4.writeString8(agent::agentMsgName(msg));
  agent::writeAgentMsgBody(v4, msg);
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

// The gap between x 10 and 20 keeps the union from being a single rectangle, so the region is
// written with more than one.
rfb::Region twoBoxes() {
  rfb::Region r(rfb::Rect(0, 0, 10, 10));
  r.assignUnion(rfb::Region(rfb::Rect(20, 0, 30, 10)));
  return r;
}

std::string posixDescriptor() {
  rdr::MemOutStream out;
  out.writeU8(0);
  out.writeU32(0x1000);
  // Length of the name that follows: "/zel-1-0" is 8 bytes, and the two must change together.
  out.writeU32(8);
  out.writeBytes("/zel-1-0", 8);
  out.writeU8(0);
  out.writeU64(0);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  rfb::MonitorInfo monitor;
  monitor.number = 1;
  monitor.area[2] = 1920;
  monitor.area[3] = 1080;
  monitor.id = "A";
  monitor.name = "Monitor";
  const std::vector<std::string> toAgent = {
      frame<agent::ToAgentMsg>(agent::AgentStart{}),
      frame<agent::ToAgentMsg>(agent::AgentStop{}),
      frame<agent::ToAgentMsg>(agent::AgentFbUpdateRequest{}),
      frame<agent::ToAgentMsg>(agent::AgentPointerEvent{10, 20, 1, false}),
      frame<agent::ToAgentMsg>(agent::AgentKeyEvent{0xff0d, true}),
      frame<agent::ToAgentMsg>(agent::AgentClientCutText{"text"}),
      frame<agent::ToAgentMsg>(agent::AgentSetParams{{{"Log", "*:stderr:30", 20}, {"A", "1", 0}}}),
      frame<agent::ToAgentMsg>(agent::AgentSetLogLevel{30}),
      frame<agent::ToAgentMsg>(agent::AgentSetXServerOwner{1000, 1000}),
      frame<agent::ToAgentMsg>(agent::AgentSetDisplayMode{1920, 1080}),
      frame<agent::ToAgentMsg>(agent::AgentSetMonitor{"A"}),
  };
  // Optional parts appear both present and absent. The cursor's pixels must match its rectangle:
  // -1 to 1 each way is 2 by 2, at 4 bytes a pixel 16 bytes.
  const std::vector<std::string> fromAgent = {
      frame<agent::FromAgentMsg>(agent::AgentInit{}),
      frame<agent::FromAgentMsg>(agent::AgentInitRectAndPf{rfb::Rect(0, 0, 1920, 1080), pf}),
      frame<agent::FromAgentMsg>(
          agent::AgentSetPixelBuffer{pf, rfb::Rect(0, 0, 16, 8), 16, true, {posixDescriptor()}}),
      frame<agent::FromAgentMsg>(
          agent::AgentSetPixelBuffer{pf, rfb::Rect(0, 0, 16, 8), 16, false, {}}),
      frame<agent::FromAgentMsg>(agent::AgentSetColourMapEntries{0, {{1, 2, 3}, {4, 5, 6}}}),
      frame<agent::FromAgentMsg>(agent::AgentServerCutText{"clip"}),
      frame<agent::FromAgentMsg>(agent::AgentBell{}),
      frame<agent::FromAgentMsg>(agent::AgentDesktopFailure{"gone", "X"}),
      frame<agent::FromAgentMsg>(agent::AgentCloseClients{"bye", "T", 7}),
      frame<agent::FromAgentMsg>(
          agent::AgentFbUpdate{rfb::Region(rfb::Rect(0, 0, 10, 10)), 5, -2, twoBoxes()}),
      frame<agent::FromAgentMsg>(agent::AgentSetCursorImage{}),
      frame<agent::FromAgentMsg>(agent::AgentSetCursorImage{
          true, rfb::PixelFormat::rgba32(), rfb::Rect(-1, -1, 1, 1), 128, std::string(16, 'p')}),
      frame<agent::FromAgentMsg>(agent::AgentSetCursorPos{3, 4}),
      frame<agent::FromAgentMsg>(agent::AgentLocalInput{}),
      frame<agent::FromAgentMsg>(agent::AgentSetBlankRegion{twoBoxes()}),
      frame<agent::FromAgentMsg>(agent::AgentLogMsg{30, "X11Desktop", "started"}),
      frame<agent::FromAgentMsg>(agent::AgentCaptureBroken{true}),
      frame<agent::FromAgentMsg>(agent::AgentDesktopUidChanged{1000, "/run/user/1000/xauth"}),
      frame<agent::FromAgentMsg>(agent::AgentDisplayModesSupported{true}),
      frame<agent::FromAgentMsg>(agent::AgentDisplayModesUpdated{}),
      frame<agent::FromAgentMsg>(agent::AgentMonitorsUpdated{{monitor, monitor}, "", "A"}),
  };
  std::vector<std::string> pool;
  // Even first bytes feed the server's reader, odd ones the agent's.
  for (int end : {0, 1}) {
    const std::vector<std::string>& messages = end ? toAgent : fromAgent;
    std::string all;
    for (const std::string& m : messages) {
      // The harness halves this byte and cuts at body * half / 127. For a 40-byte message the
      // first write gets 0, 10, 20 or 40 bytes. Bit 0 stays clear here, leaving it free for the
      // end.
      for (int split : {0, 0x40, 0x80, 0xfe})
        pool.push_back(std::string(1, char(split | end)) + m);
      all += m;
    }
    // Half of 0x80 is 64, so the cut falls near the middle of the whole row, wherever that lands
    // within a message.
    pool.push_back(std::string(1, char(0x80 | end)) + all);
  }
  return pool;
}
