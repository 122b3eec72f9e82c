#pragma once

// The bodies of the messages between the server and its capture agent, both
// ways: one value type per message, a writer of each body and a resumable
// reader that checks everything it reads. The agent is another process; what
// the reader hands out has been checked, and the rest of the server may
// trust it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/MonitorInfo.h"

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace agent {

// Names this version of the protocol; an agent that sends another is refused.
inline constexpr uint32_t kAgentProtocolValue = 0x7CCA9ECB;

// Limits of what a reader accepts.
inline constexpr unsigned kAgentMaxParamValue = 1024;  // setParams values
inline constexpr unsigned kAgentMaxLogText = 1024;
inline constexpr unsigned kAgentMaxCloseReason = 1024;
inline constexpr uint32_t kAgentMaxCutText = 16u << 20;
// Width and height of a cursor image; 1024 x 1024 at 32 bits is 4 MiB.
inline constexpr int kAgentMaxCursorSize = 1024;
// The name in a POSIX segment descriptor.
inline constexpr unsigned kAgentMaxSegmentName = 1024;

// "agent version mismatch (0x%x != 0x%x)" (received, expected) unless the
// value is kAgentProtocolValue.
void checkAgentProtocolValue(uint32_t received);

// The descriptor of a shared-memory segment as the segment's own code writes
// it, kept as its bytes: the reader finds where it ends (a kind byte, then
// the fields of that kind) and checks its bounds, the segment code rebuilds
// the segment from the bytes.
struct AgentSegmentDescriptor {
  std::string bytes;
  bool operator==(const AgentSegmentDescriptor&) const = default;
};

// Server to agent.
struct AgentStart {};
struct AgentStop {};
struct AgentFbUpdateRequest {};
struct AgentPointerEvent {
  int32_t x = 0, y = 0;
  uint32_t buttonMask = 0;
  bool relative = false;  // x and y are a movement
};
struct AgentKeyEvent {
  uint32_t keysym = 0;
  bool down = false;
};
struct AgentClientCutText {
  std::string text;
};
struct AgentParamEntry {
  std::string name;       // written cut at 255 bytes
  std::string value;      // written cut at kAgentMaxParamValue bytes
  uint32_t priority = 0;  // 0: the server holds the default
  bool operator==(const AgentParamEntry&) const = default;
};
struct AgentSetParams {
  std::vector<AgentParamEntry> entries;
};
struct AgentSetLogLevel {
  uint32_t level = 0;
};
struct AgentSetXServerOwner {
  uint32_t uid = 0, gid = 0;
};
struct AgentSetDisplayMode {
  int32_t width = 0, height = 0;
};
struct AgentSetMonitor {
  std::string name;  // empty: none
};

// Agent to server.
struct AgentInit {
  uint32_t protocolValue = kAgentProtocolValue;
};
struct AgentInitRectAndPf {
  rfb::Rect rect;
  rfb::PixelFormat pf;
};
struct AgentSetPixelBuffer {
  rfb::PixelFormat pf;
  rfb::Rect rect;
  uint32_t stride = 0;  // pixels per row, at least the width
  bool newSegment = false;
  AgentSegmentDescriptor segment;  // only with newSegment
};
struct AgentColour {
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const AgentColour&) const = default;
};
struct AgentSetColourMapEntries {
  uint8_t first = 0;
  std::vector<AgentColour> colours;  // 1 to 256 - first
};
struct AgentServerCutText {
  std::string text;
};
struct AgentBell {};
struct AgentDesktopFailure {
  std::string message, type;
};
struct AgentCloseClients {
  std::string reason, type;
  uint32_t code = 0;
};
struct AgentFbUpdate {
  rfb::Region copied;  // destination area of the copy
  int32_t dx = 0, dy = 0;
  rfb::Region changed;
};
struct AgentSetCursorImage {
  bool present = false;  // false: no cursor shape; the rest is unused
  rfb::PixelFormat pf;
  rfb::Rect rect;  // the image with the hot spot at the origin
  uint32_t alphaThreshold = 128;
  std::string data;  // width * height * bpp / 8 bytes
};
struct AgentSetCursorPos {
  int32_t x = 0, y = 0;
};
struct AgentLocalInput {};
struct AgentSetBlankRegion {
  rfb::Region region;
};
struct AgentLogMsg {
  uint32_t level = 0;
  std::string source, text;
};
struct AgentCaptureBroken {
  bool broken = false;
};
struct AgentDesktopUidChanged {
  int32_t uid = -1;        // -1: no desktop user
  std::string xauthority;  // empty: none
};
struct AgentDisplayModesSupported {
  bool supported = false;
};
struct AgentDisplayModesUpdated {};
struct AgentMonitorsUpdated {
  std::vector<rfb::MonitorInfo> monitors;  // at most 255
  std::string setting;  // the agent's monitor setting when it chose the monitor
  std::string current;  // the monitor in use
};

using ToAgentMsg = std::variant<AgentStart, AgentStop, AgentFbUpdateRequest, AgentPointerEvent,
                                AgentKeyEvent, AgentClientCutText, AgentSetParams, AgentSetLogLevel,
                                AgentSetXServerOwner, AgentSetDisplayMode, AgentSetMonitor>;
using FromAgentMsg =
    std::variant<AgentInit, AgentInitRectAndPf, AgentSetPixelBuffer, AgentSetColourMapEntries,
                 AgentServerCutText, AgentBell, AgentDesktopFailure, AgentCloseClients,
                 AgentFbUpdate, AgentSetCursorImage, AgentSetCursorPos, AgentLocalInput,
                 AgentSetBlankRegion, AgentLogMsg, AgentCaptureBroken, AgentDesktopUidChanged,
                 AgentDisplayModesSupported, AgentDisplayModesUpdated, AgentMonitorsUpdated>;

// The message's name on the channel.
const char* agentMsgName(const ToAgentMsg& msg);
const char* agentMsgName(const FromAgentMsg& msg);

// Writes the body (not the name). Texts are cut at their maxima (string8
// texts at 255 bytes); a clipboard text above kAgentMaxCutText, a region too
// complex for the wire, colour-map entries beyond 256 or cursor data of the
// wrong length raise plat::Exception.
void writeAgentMsgBody(rdr::OutStream& os, const ToAgentMsg& msg);
void writeAgentMsgBody(rdr::OutStream& os, const FromAgentMsg& msg);

// Writes the whole message on the channel and ends it (flush: send it now).
void sendAgentMsg(io::MsgIpc& ipc, const ToAgentMsg& msg, bool flush);
void sendAgentMsg(io::MsgIpc& ipc, const FromAgentMsg& msg, bool flush);

// Parses a whole body held in memory; a short or bad body raises
// plat::Exception naming the message.
ToAgentMsg parseToAgentMsg(const char* name, const void* body, size_t length);
FromAgentMsg parseFromAgentMsg(const char* name, const void* body, size_t length);

// Reads one message body from a channel's body stream across as many calls
// as the bytes take: it keeps what has arrived (committed with checkpoints)
// up to the largest body the message can have, and parses it once the
// message has ended. For io::MsgIpc::Reader::processMsg.
class AgentMsgReader {
 public:
  // True: out holds the message. False or rdr::BlockException: call again
  // with the same message when more bytes have come. An unknown name, a body
  // longer than its message allows or a bad body raise plat::Exception,
  // and the reader is ready for the next message.
  bool read(const char* name, rdr::InStream& in, ToAgentMsg& out);
  bool read(const char* name, rdr::InStream& in, FromAgentMsg& out);
  // Drops a half-read message (the channel lost its connection).
  void reset();

 private:
  // True once the whole body is in body_.
  bool collect(const char* name, rdr::InStream& in, bool toAgent);

  bool busy_ = false;
  size_t maxLength_ = 0;
  std::string body_;
};

}  // namespace agent
