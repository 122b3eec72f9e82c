/*
 * Runs the server side of a small login negotiation: start sends the offer, and processMsg takes
 * the viewer's choice and then its user name. The member chosen carries the state, with 0 meaning
 * that no method was picked yet. Acceptance ends in complete, which hands a new session to the
 * callback, either within processMsg or later through finishDeferred. A refusal leaves processMsg
 * as a ConnClose exception.
 */
#include "TestAuthProto.h"

#include <algorithm>
#include <memory>

#include "kxauth/SAuthProtoCallback.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/protocolErrors.h"

namespace rfbtest {

namespace {

const char* methodName(int method) {
  return method == TestAuthProto::kAcceptMethod ? "TestAccept" : "TestRefuse";
}

}  // namespace

TestAuthProto::TestAuthProto(kxauth::SAuthProtoCallback* cb, TestAuthConfig config)
    : cb_(cb), config_(std::move(config)) {}

TestAuthProto::~TestAuthProto() = default;

void TestAuthProto::start() {
  if (config_.noAuthRequired) {
    complete();
    return;
  }
  rdr::OutStream* os = cb_->startMsg(6);
  os->writeU8(1);
  os->writeU16(uint16_t(config_.methods.size()));
  for (int m : config_.methods) {
    const std::string name = methodName(m);
    os->writeU16(uint16_t(m));
    os->writeU16(uint16_t(name.size()));
    os->writeBytes(name.data(), int(name.size()));
  }
  cb_->endMsg(true);
}

bool TestAuthProto::processMsg(int type) {
  rdr::InStream& is = *cb_->inStream();
  // With chosen still 0 only message 7 passes; once it is 1 or 2, only 24 does. A name sent before
  // the choice, or a second choice, is therefore a protocol error.
  const int expected = chosen ? 24 : 7;
  if (type != expected) rfb::throwProtocolError("invalid auth msg type %d", type);
  if (type == 7) {
    int m = is.readU16();
    if (std::find(config_.methods.begin(), config_.methods.end(), m) == config_.methods.end())
      throw plat::ProtocolError("selected method was not offered");
    typesSeen.push_back(type);
    chosen = m;
    return true;
  }
  std::string name = is.readStdString8();
  typesSeen.push_back(type);
  if (chosen == kRefuseMethod)
    throw rfb::ConnClose("The test method refuses every viewer", "AuthFailure",
                         rfb::ConnClose::kCodeRefusal);
  user = name;
  // The name is already stored in user, so complete can run later without the message.
  if (config_.deferAccept) {
    deferred = true;
    return true;
  }
  complete();
  return true;
}

void TestAuthProto::finishDeferred() {
  if (!deferred) return;
  // Cleared before complete runs, so a second call does nothing even if the first one threw.
  deferred = false;
  try {
    complete();
  } catch (rfb::ConnClose& e) {
    cb_->close(e);
  }
}

void TestAuthProto::complete() {
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  session->name = plat::String(user.c_str());
  // When no authentication was required chosen is still 0, and the text falls back to
  // "TestAccept".
  session->texts.emplace_back(methodName(chosen ? chosen : kAcceptMethod));
  session->grant(config_.permissions.c_str());
  cb_->authComplete(session.release());
}

kxauth::SAuthProto* TestAuthProtoFactory::create(kxauth::SAuthProtoCallback* cb) {
  created++;
  last = new TestAuthProto(cb, config);
  return last;
}

}  // namespace rfbtest
