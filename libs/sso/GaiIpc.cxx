#include "sso/GaiIpc.h"

#include <cstring>

#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"

namespace sso {

namespace {

plat::LogSrc vlog("GaiIpc");

const char kRequest[] = "gss";
const char kReply[] = "gssResult";

enum Op { kFailed = 0, kNewContext = 1, kDeleteContext = 2, kAccept = 3, kSaveDelegCreds = 4 };

void readInto(rdr::InStream& in, uint8_t* dst, int n) {
  const void* p = in.readBytes(dst, n);
  if (p != dst) memcpy(dst, p, size_t(n));
}

// The longest mapping message either side sends or takes.
const unsigned kMaxMessage = 2048;

// A failure of the coprocess, with its message and type, so that callers'
// tests on the type work across the channel.
class RemoteFailure : public plat::Exception {
 public:
  RemoteFailure(const char* message, const char* type) noexcept : plat::Exception(message) {
    setType(type);
  }
};

void writeResult(rdr::OutStream& out, const GssAcceptResult& r) {
  if (r.reply.size() > 0xffff) throw plat::Exception("GSSAPI reply token too long");
  out.writeU16(uint16_t(r.reply.size()));
  out.writeBytes(r.reply.data(), int(r.reply.size()));
  out.writeU8(r.complete ? 1 : 0);
  if (!r.complete) return;
  out.writeString8(r.principal.str());
  out.writeString8(r.user.str());
  out.writeU32(r.flags);
  PLAT_ASSERT_RAISE(r.errorMsgs.size() < 256);
  out.writeU8(uint8_t(r.errorMsgs.size()));
  for (const std::string& m : r.errorMsgs) {
    size_t n = m.size() < kMaxMessage ? m.size() : kMaxMessage;
    out.writeU32(uint32_t(n));
    out.writeBytes(m.data(), int(n));
  }
}

void readResult(rdr::InStream& in, GssAcceptResult& r) {
  unsigned length = in.readU16();
  r.reply.resize(length);
  if (length) readInto(in, r.reply.data(), int(length));
  r.complete = in.readU8() != 0;
  r.errorMsgs.clear();
  if (!r.complete) return;
  r.principal = in.readString8(true);
  r.user = in.readString8(true);
  r.flags = in.readU32();
  unsigned count = in.readU8();
  r.errorMsgs.resize(count);
  for (std::string& m : r.errorMsgs)
    m = in.readStdString32(kMaxMessage, true);
}

}  // namespace

// Dropping keeps the place in the queue: the reply still comes.
class GaiIpc::AcceptRequest : public GssAcceptorImpl::Request {
 public:
  explicit AcceptRequest(std::shared_ptr<Pending> p) : pending_(std::move(p)) {}
  ~AcceptRequest() override {
    pending_->done = nullptr;
    pending_->dropped = true;
  }

 private:
  std::shared_ptr<Pending> pending_;
};

GaiIpc::GaiIpc(io::MsgIpc* channel) {
  setIpc(channel);
  channel->addReader(kReply, this);
}

GaiIpc::~GaiIpc() {
  for (const auto& p : pending_)
    p->done = nullptr;
  // The replies still owed are read here, so that no later reader of the
  // channel's replies meets them. Only at the end of the process for the
  // process-wide client.
  if (!ipc || pending_.empty() || !ipc->isAttached()) return;
  const std::shared_ptr<Pending> last = pending_.back();
  try {
    waitFor(last);
  } catch (const plat::Exception& e) {
    vlog.debug("%s", e.message());
  }
}

rdr::OutStream& GaiIpc::startRequest(int op) {
  if (!ipc) throw plat::Exception("The root coprocess channel has gone");
  rdr::OutStreamV4& out = ipc->writeMsg(kRequest);
  out.writeU8(uint8_t(op));
  return out;
}

std::shared_ptr<GaiIpc::Pending> GaiIpc::sendRequest(int op,
                                                     std::shared_ptr<GssAcceptResult> result) {
  ipc->getOutStream().endMsg(true);
  auto p = std::make_shared<Pending>();
  p->op = op;
  p->result = std::move(result);
  pending_.push_back(p);
  return p;
}

void GaiIpc::waitFor(const std::shared_ptr<Pending>& p) {
  io::MsgIpc* c = ipc;
  // Blocking reads for the wait; other messages are dispatched on the way.
  c->setPaused(true);
  try {
    while (!p->answered)
      c->waitForMsg(kReply);
  } catch (...) {
    c->setPaused(false);
    throw;
  }
  c->setPaused(false);
}

void GaiIpc::deleteContext(uint32_t id) {
  startRequest(kDeleteContext).writeU32(id);
  sendRequest(kDeleteContext, nullptr)->waitedFor = false;
}

std::unique_ptr<GssAcceptorImpl::Request> GaiIpc::beginAccept(
    uint32_t id, size_t length, const uint8_t* token, std::shared_ptr<GssAcceptResult> result,
    std::function<void(std::exception_ptr)> done) {
  if (length > 0xffff) throw plat::Exception("GSSAPI token too long");
  if (ipc && !ipc->isAttached()) throw plat::Exception("The root coprocess channel has gone");
  rdr::OutStream& out = startRequest(kAccept);
  out.writeU32(id);
  out.writeU16(uint16_t(length));
  out.writeBytes(token, int(length));
  std::shared_ptr<Pending> p = sendRequest(kAccept, std::move(result));
  p->done = std::move(done);
  return std::make_unique<AcceptRequest>(std::move(p));
}

std::unique_ptr<GssAcceptorImpl::Request> GaiIpc::beginSaveDelegCreds(uint32_t id, SaveDone done) {
  if (ipc && !ipc->isAttached()) throw plat::Exception("The root coprocess channel has gone");
  startRequest(kSaveDelegCreds).writeU32(id);
  std::shared_ptr<Pending> p = sendRequest(kSaveDelegCreds, nullptr);
  // Not p itself: the Pending holds this function.
  Pending* answered = p.get();
  p->done = [answered, done = std::move(done)](std::exception_ptr error) {
    done(error ? plat::String() : answered->cacheName, error);
  };
  return std::make_unique<AcceptRequest>(std::move(p));
}

std::unique_ptr<GssAcceptorImpl::Request> GaiIpc::beginNewContext(NewDone done) {
  if (ipc && !ipc->isAttached()) throw plat::Exception("The root coprocess channel has gone");
  startRequest(kNewContext);
  std::shared_ptr<Pending> p = sendRequest(kNewContext, nullptr);
  Pending* answered = p.get();
  p->done = [answered, done = std::move(done)](std::exception_ptr error) {
    done(error ? 0 : answered->id, error);
  };
  return std::make_unique<AcceptRequest>(std::move(p));
}

bool GaiIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // A reply nobody asked for: its body is skipped.
  if (pending_.empty()) return true;
  Pending& p = *pending_.front();
  try {
    readReply(in, p);
  } catch (const rdr::BlockException&) {
    throw;
  } catch (const plat::Exception& e) {
    // A malformed reply fails its step with what was wrong; the channel
    // skips the rest of it and serves on.
    p.failureMessage.assign(e.message());
    p.failureType.assign(e.type());
    p.failed = true;
  }
  answerFront();
  return true;
}

void GaiIpc::readReply(rdr::InStream& in, Pending& p) {
  int code = in.readU8();
  if (code == kFailed) {
    p.failureMessage = in.readString8(true);
    p.failureType = in.readString8(true);
    p.failed = true;
  } else if (code != p.op) {
    plat::Exception e(plat::kFmt, "GaiIpc bad result msg %d expected %d", code, p.op);
    p.failureMessage.assign(e.message());
    p.failureType.assign("");
    p.failed = true;
  } else {
    switch (code) {
      case kNewContext:
        p.id = in.readU32();
        break;
      case kAccept:
        readResult(in, *p.result);
        break;
      case kSaveDelegCreds:
        p.cacheName = in.readString8(true);
        break;
      default:
        break;
    }
  }
}

void GaiIpc::answerFront() {
  // Read whole: only now does the reply leave the queue.
  std::shared_ptr<Pending> answered = std::move(pending_.front());
  pending_.pop_front();
  answered->answered = true;
  if (!answered->waitedFor && answered->failed)
    vlog.debug("gss %d: %s", answered->op, answered->failureMessage.str());
  // A context nobody took would stay in the coprocess for good.
  if (answered->dropped && !answered->failed && answered->op == kNewContext && ipc &&
      ipc->isAttached()) {
    try {
      deleteContext(answered->id);
    } catch (const plat::Exception& e) {
      vlog.debug("%s", e.message());
    }
  }
  if (auto done = std::move(answered->done)) {
    answered->done = nullptr;
    done(answered->failed ? std::make_exception_ptr(RemoteFailure(answered->failureMessage.str(),
                                                                  answered->failureType.str()))
                          : nullptr);
  }
}

void GaiIpc::failAll(const plat::Exception& e) {
  std::deque<std::shared_ptr<Pending>> all;
  all.swap(pending_);
  for (const auto& p : all) {
    p->answered = true;
    p->failed = true;
    p->failureMessage.assign(e.message());
    p->failureType.assign(e.type());
    if (auto done = std::move(p->done)) {
      p->done = nullptr;
      done(std::make_exception_ptr(RemoteFailure(e.message(), e.type())));
    }
  }
}

void GaiIpc::attached(io::MsgIpc* channel) {
  // What a blocking read would have met.
  if (!channel->isAttached()) failAll(rdr::EndOfStream("End of IO stream"));
}

void GaiIpc::ipcDestroyed(io::MsgIpc* channel) {
  failAll(plat::Exception("The root coprocess channel has gone"));
  io::MsgIpc::Reader::ipcDestroyed(channel);
}

GaiServer::GaiServer(io::MsgIpc* channel) {
  setIpc(channel);
  channel->addReader(kRequest, this);
}

GaiServer::~GaiServer() = default;

bool GaiServer::processMsg(const char*, rdr::InStream& in, io::MsgIpc* channel) {
  // The whole request is read before anything runs, so that a failure
  // never leaves part of it for the next read. A request that cannot be
  // read is answered like any other failure: the client never waits for
  // nothing, and the channel serves on.
  int op = kFailed;
  uint32_t id = 0;
  std::vector<uint8_t> token;
  rdr::MemOutStream body;
  try {
    try {
      op = in.readU8();
      if (op == kDeleteContext || op == kAccept || op == kSaveDelegCreds) id = in.readU32();
      if (op == kAccept) {
        token.resize(in.readU16());
        if (!token.empty()) readInto(in, token.data(), int(token.size()));
      }
    } catch (const rdr::BlockException&) {
      throw;
    } catch (const rdr::EndOfStream&) {
      throw;
    } catch (const plat::Exception&) {
      op = kFailed;
      throw;
    }
    switch (op) {
      case kNewContext:
        body.writeU8(kNewContext);
        body.writeU32(direct.newContext());
        break;
      case kDeleteContext:
        direct.deleteContext(id);
        body.writeU8(kDeleteContext);
        break;
      case kAccept: {
        GssAcceptResult result;
        direct.accept(id, token.size(), token.data(), result);
        body.writeU8(kAccept);
        writeResult(body, result);
        break;
      }
      case kSaveDelegCreds: {
        plat::String name = direct.saveDelegCreds(id);
        body.writeU8(kSaveDelegCreds);
        body.writeString8(name.str());
        break;
      }
      default:
        throw plat::Exception(plat::kFmt, "Bad msg %d", op);
    }
  } catch (const rdr::BlockException&) {
    throw;
  } catch (const rdr::EndOfStream&) {
    throw;
  } catch (plat::Exception& e) {
    vlog.error("gss %d: %s", op, e.message());
    body.reset();
    body.writeU8(kFailed);
    body.writeString8(e.message());
    body.writeString8(e.type());
  }
  rdr::OutStreamV4& out = channel->writeMsg(kReply);
  out.writeBytes(body.data(), int(body.length()));
  out.endMsg(true);
  return true;
}

}  // namespace sso
