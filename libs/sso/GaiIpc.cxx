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

GaiIpc::GaiIpc(io::MsgIpc* channel) {
  setIpc(channel);
  channel->addReader(kReply, this);
}

GaiIpc::~GaiIpc() = default;

rdr::OutStream& GaiIpc::startRequest(int op) {
  if (!ipc) throw plat::Exception("The root coprocess channel has gone");
  rdr::OutStreamV4& out = ipc->writeMsg(kRequest);
  out.writeU8(uint8_t(op));
  expected = op;
  return out;
}

void GaiIpc::finishRequest() {
  io::MsgIpc* c = ipc;
  c->getOutStream().endMsg(true);
  // Blocking reads for the wait; other messages are dispatched on the way.
  c->setPaused(true);
  try {
    c->waitForMsg(kReply);
  } catch (...) {
    c->setPaused(false);
    throw;
  }
  c->setPaused(false);
  // Raised only now, so that the channel has skipped the rest of the reply.
  if (failed) {
    failed = false;
    throw RemoteFailure(failureMessage.str(), failureType.str());
  }
  expected = 0;
}

uint32_t GaiIpc::newContext() {
  startRequest(kNewContext);
  finishRequest();
  return lastId;
}

void GaiIpc::deleteContext(uint32_t id) {
  startRequest(kDeleteContext).writeU32(id);
  finishRequest();
}

void GaiIpc::accept(uint32_t id, size_t length, const uint8_t* token, GssAcceptResult& result) {
  if (length > 0xffff) throw plat::Exception("GSSAPI token too long");
  GssAcceptResult* previous = filling;
  filling = &result;
  try {
    rdr::OutStream& out = startRequest(kAccept);
    out.writeU32(id);
    out.writeU16(uint16_t(length));
    out.writeBytes(token, int(length));
    finishRequest();
  } catch (...) {
    filling = previous;
    throw;
  }
  filling = previous;
}

plat::String GaiIpc::saveDelegCreds(uint32_t id) {
  startRequest(kSaveDelegCreds).writeU32(id);
  finishRequest();
  return cacheName;
}

bool GaiIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  int code = in.readU8();
  if (code == kFailed) {
    failureMessage = in.readString8(true);
    failureType = in.readString8(true);
    failed = true;
    return true;
  }
  if (code != expected) {
    plat::Exception e(plat::kFmt, "GaiIpc bad result msg %d expected %d", code, expected);
    failureMessage.assign(e.message());
    failureType.assign("");
    failed = true;
    return true;
  }
  switch (code) {
    case kNewContext:
      lastId = in.readU32();
      break;
    case kAccept:
      PLAT_ASSERT_RAISE(filling);
      readResult(in, *filling);
      break;
    case kSaveDelegCreds:
      cacheName = in.readString8(true);
      break;
    default:
      break;
  }
  return true;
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
