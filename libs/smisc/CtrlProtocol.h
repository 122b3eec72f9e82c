#pragma once

// The messages of the local control channel "CtrlComms": where its socket
// lives and the body of every message. A message is a named message of
// io::MsgIpc; the readers here take the body from the stream standing after
// the name and may be re-run from the start of the body (rdr::BlockException).

#include <string>
#include <vector>

#include "plat/StrMap.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace smisc {

// Channel names of the two ends.
inline constexpr const char* kCtrlChannel = "CtrlComms";
inline constexpr const char* kCtrlClientChannel = "CtrlCommsClient";

// Request and reply names.
inline constexpr const char* kMsgVerifyChannel = "verifyChannel";
inline constexpr const char* kMsgChannelCreds = "channelCreds";
inline constexpr const char* kMsgShowStatus = "showStatus";
inline constexpr const char* kMsgShowStatusDialog = "showStatusDialog";
inline constexpr const char* kMsgReload = "reload";
inline constexpr const char* kMsgStop = "stop";
inline constexpr const char* kMsgDisconnClient = "disconnClient";
inline constexpr const char* kMsgGetConfig = "getConfig";
inline constexpr const char* kMsgGetConfigReply = "getConfigReply";
inline constexpr const char* kMsgSetConfig = "setConfig";
inline constexpr const char* kMsgGetConnections = "getConnections";
inline constexpr const char* kMsgGetConnectionsReply = "getConnectionsReply";
inline constexpr const char* kMsgAddClient = "addClient";
inline constexpr const char* kMsgAddClientResult = "addClientResult";
inline constexpr const char* kMsgGetParam = "getParam";
inline constexpr const char* kMsgGetParamResult = "getParamResult";

// Read time-outs of the client, in milliseconds.
inline constexpr int kCtrlReadTimeoutMs = 5000;
inline constexpr int kAddClientTimeoutMs = 10000;

// The largest value text "getParamResult" carries.
inline constexpr unsigned kMaxParamValue = 4u << 20;

// The socket path: the runtime directory of the effective user, or the
// service's fixed one "zelservice" in service mode; the application name
// (null: the process's); the two instance numbers.
plat::String ctrlCommsPath(bool serviceMode, const char* app, int first, int second);

// Parameter text: one "name=value" line each (value escaped), or the name
// alone for a null value.
void writeParamLine(rdr::OutStream& out, const char* name, const char* value);
// Every line up to the end of the message, keyed by name without regard to
// case (a later line replaces an earlier one); a name without '=' has a null
// value. Blank lines are skipped.
void readParamText(rdr::InStream& in, plat::StrCaseMap& out);

// "disconnClient": both empty means every client.
void writeDisconnClient(rdr::OutStream& out, const char* peer, const char* local);
void readDisconnClient(rdr::InStream& in, std::string& peer, std::string& local);

// One authenticated connection of "getConnectionsReply".
struct ConnRecord {
  std::string user;
  std::string displayName;
  std::string peer;
  std::string local;
  std::string permissions;
  std::string accountType;
  bool operator==(const ConnRecord&) const = default;
};
// A u16 count, then the records; more than 65535 are cut to the first 65535.
void writeConnections(rdr::OutStream& out, const std::vector<ConnRecord>& conns);
std::vector<ConnRecord> readConnections(rdr::InStream& in);

// "addClientResult": error null for a success.
void writeAddClientResult(rdr::OutStream& out, const char* error);
// True when the attempt failed; error then holds its text.
bool readAddClientResult(rdr::InStream& in, std::string& error);

// "getParamResult": value null when the parameter was not found.
void writeGetParamResult(rdr::OutStream& out, const char* value);
// True when found; value then holds the text.
bool readGetParamResult(rdr::InStream& in, std::string& value);

}  // namespace smisc
