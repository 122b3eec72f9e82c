#pragma once

#include "io/MsgIpc.h"

namespace io {

// Serves "IpResolve" on a channel: one blocking lookup per request, one
// "IpResolveResult" per request, in order. A request id after the request's
// fields is echoed after the result.
class IpResolveServer : public MsgIpc::Reader {
 public:
  // channel: not owned; outlives the server or tells it ipcDestroyed.
  explicit IpResolveServer(MsgIpc* channel);
  ~IpResolveServer() override;

  bool processMsg(const char* name, rdr::InStream& in, MsgIpc* channel) override;
  bool handleIpResolve(rdr::InStream& in, MsgIpc* channel);
};

}  // namespace io
