#include "rfb/UserAgentExt.h"

#include <cstring>

#include "plat/LogSrc.h"
#include "rdr/OutStream.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"

namespace rfb {

const char* UserAgentExt::name() const {
  return "UserAgent";
}

bool UserAgentExt::readMessage(rdr::InStream& is, Connection& conn) {
  plat::String text = conn.readString(is);
  if (std::strcmp(text.str(), conn.peerUserAgent.str()) != 0) conn.peerUserAgent = text;
  log_.writef(30, "Peer user agent %s", conn.peerUserAgent.str());
  return true;
}

void UserAgentExt::enableOn(Connection& conn, bool enabled) {
  if (!enabled) return;
  MsgWriter* w = conn.writer();
  if (w && conn.majorVersion >= 4) {
    rdr::OutStream* os = w->startExtensionMsg(name());
    conn.writeWireString8(*os, own_.str());
    w->endMsg(true);
  }
  conn.extensionReady(this);
}

}  // namespace rfb
