#pragma once

// The GSSAPI work forwarded to the root coprocess: request "gss", reply
// "gssResult", answered in the order asked. New contexts, accept steps and
// the saving of delegated credentials wait on the event loop, and a
// context's deletion waits for nothing. GaiServer is the coprocess's side.

#include <deque>
#include <memory>

#include "io/MsgIpc.h"
#include "sso/GaiDirect.h"
#include "sso/GssAcceptorImpl.h"

namespace sso {

class GaiIpc : public GssAcceptorImpl, private io::MsgIpc::Reader {
 public:
  // channel: not owned; outlives this.
  explicit GaiIpc(io::MsgIpc* channel);
  ~GaiIpc() override;

  // Returns once the request is sent: the reply, read on the loop, only
  // logs a failure.
  void deleteContext(uint32_t id) override;
  // The reply, read by the channel from the event loop, ends the step; a
  // step dropped first keeps its place until its reply.
  std::unique_ptr<Request> beginAccept(uint32_t id, size_t length, const uint8_t* token,
                                       std::shared_ptr<GssAcceptResult> result,
                                       std::function<void(std::exception_ptr)> done) override;
  // The same shape: the reply, read on the loop, ends the request.
  std::unique_ptr<Request> beginSaveDelegCreds(uint32_t id, SaveDone done) override;
  std::unique_ptr<Request> beginNewContext(NewDone done) override;

 private:
  // One request sent; its reply still to come.
  struct Pending {
    int op = 0;
    bool answered = false;
    // A failure reply, raised once the wait is over.
    bool failed = false;
    plat::String failureMessage;
    plat::String failureType;
    uint32_t id = 0;
    plat::String cacheName;
    std::shared_ptr<GssAcceptResult> result;
    std::function<void(std::exception_ptr)> done;  // null once dropped
    bool waitedFor = true;                         // false: nobody takes the reply
    bool dropped = false;                          // its asker went first
  };
  class AcceptRequest;

  rdr::OutStream& startRequest(int op);
  // Sends the request begun and queues its Pending.
  std::shared_ptr<Pending> sendRequest(int op, std::shared_ptr<GssAcceptResult> result);
  // Blocks until p is answered (for the replies still owed at the end).
  void waitFor(const std::shared_ptr<Pending>& p);
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // The reply's body into p; may raise before the end of it.
  void readReply(rdr::InStream& in, Pending& p);
  // Ends the step at the front of the queue with what p holds.
  void answerFront();
  void attached(io::MsgIpc* ipc) override;
  void ipcDestroyed(io::MsgIpc* ipc) override;
  // Ends every asynchronous step under way with e.
  void failAll(const plat::Exception& e);

  std::deque<std::shared_ptr<Pending>> pending_;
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
