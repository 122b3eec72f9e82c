#pragma once

// The GSSAPI work forwarded to the root coprocess: request "gss", reply
// "gssResult", one at a time, each call blocking until its reply. GaiServer
// is the coprocess's side.

#include "io/MsgIpc.h"
#include "sso/GaiDirect.h"
#include "sso/GssAcceptorImpl.h"

namespace sso {

class GaiIpc : public GssAcceptorImpl, private io::MsgIpc::Reader {
 public:
  // channel: not owned; outlives this.
  explicit GaiIpc(io::MsgIpc* channel);
  ~GaiIpc() override;

  uint32_t newContext() override;
  void deleteContext(uint32_t id) override;
  void accept(uint32_t id, size_t length, const uint8_t* token, GssAcceptResult& result) override;
  plat::String saveDelegCreds(uint32_t id) override;

 private:
  rdr::OutStream& startRequest(int op);
  void finishRequest();
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  io::MsgIpc* channel;  // not owned
  uint32_t lastId = 0;
  GssAcceptResult* filling = nullptr;  // not owned; during accept only
  int expected = 0;
  plat::String cacheName;
};

// Serves "gss" requests on a channel with a GaiDirect, answering
// "gssResult"; failures travel as message and type.
class GaiServer : public io::MsgIpc::Reader {
 public:
  // channel: not owned; outlives this.
  explicit GaiServer(io::MsgIpc* channel);
  ~GaiServer() override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

 private:
  GaiDirect direct;
};

}  // namespace sso
