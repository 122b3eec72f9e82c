/*
 * Answers lookup requests arriving on an IPC channel by running the blocking resolver in place, so
 * the channel's next message waits until the lookup ends. The constructor registers the reader and
 * the destructor removes it. Failures travel back as a status and text instead of leaving the
 * handler.
 */
#include "io/IpResolveServer.h"

#include <stdint.h>

#include <vector>

#include "io/GetAddrInfoException.h"
#include "io/IpResolver.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace io {

IpResolveServer::IpResolveServer(MsgIpc* channel) {
  setIpc(channel);
  channel->addReader("IpResolve", this);
}

IpResolveServer::~IpResolveServer() {
  if (ipc) ipc->removeReader(this);
  setIpc(nullptr);
}

bool IpResolveServer::processMsg(const char*, rdr::InStream& in, MsgIpc* channel) {
  return handleIpResolve(in, channel);
}

bool IpResolveServer::handleIpResolve(rdr::InStream& in, MsgIpc* channel) {
  plat::String host = in.readString8();
  int port = static_cast<int32_t>(in.readU32());
  int family = static_cast<int32_t>(in.readU32());
  bool haveId = !in.atEnd();
  uint32_t id = haveId ? in.readU32() : 0;

  std::vector<IpInfo> addrs;
  int status = 0;
  int code = 0;
  char text[plat::Exception::kMessageSize] = "";
  try {
    IpResolver::resolveSync(addrs, host.str(), port, family);
  } catch (GetAddrInfoException& e) {
    // A resolver failure keeps its numeric code, so it is caught ahead of the general exception,
    // which would carry the text alone.
    status = 2;
    code = e.error();
    plat::strCopySafe(text, e.message(), sizeof(text));
  } catch (plat::Exception& e) {
    status = 1;
    plat::strCopySafe(text, e.message(), sizeof(text));
  }

  // Writing starts after the lookup is over, so a failed lookup cannot leave half a result on the
  // channel. One IPv4 address goes out as status 0, count 1, length 16 and 16 bytes, then the id
  // if one came.
  rdr::OutStreamV4& os = channel->writeMsg("IpResolveResult");
  os.writeU8(static_cast<uint8_t>(status));
  if (status == 0) {
    PLAT_ASSERT(addrs.size() < 65536);
    os.writeU16(static_cast<uint16_t>(addrs.size()));
    for (const IpInfo& a : addrs) {
      PLAT_ASSERT(a.length() >= 0 && a.length() < 65536);
      os.writeU16(static_cast<uint16_t>(a.length()));
      os.writeBytes(a.sockAddr(), a.length());
    }
  } else {
    if (status == 2) os.writeU32(static_cast<uint32_t>(code));
    os.writeString8(text);
  }
  if (haveId) os.writeU32(id);
  os.endMsg(true);
  return true;
}

}  // namespace io
