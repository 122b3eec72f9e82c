#include "intText/svr/unix/BaseCoprocessItcPam.h"

#include <cstdint>
#include <cstring>

#include "intText/writePrompt.h"
#include "kxexpr/ExpressionSet.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/unix/CoprocessRequest.h"

namespace intText {

namespace {

plat::LogSrc vlog("CoprocessItcPam");

constexpr int kSuccess = -1;
constexpr int kConnClose = -3;
constexpr int kGeneralFailure = -4;

struct Reply {
  int result = kGeneralFailure;
  std::string user;
  UiElementList prompt;
  std::string text;
  std::string message;
  std::string type;
  uint32_t closeCode = 0;
};

void failed(Reply& r, const plat::Exception& e) {
  r.result = kGeneralFailure;
  r.message = e.message();
  r.type = e.type();
}

// Runs one step, turning its failures into the reply's.
template <typename Step>
void runStep(Reply& r, Step step) {
  try {
    r.result = step();
  } catch (const rfb::ConnClose& e) {
    r.result = kConnClose;
    r.message = e.peerText();
    r.type = e.type();
    r.closeCode = uint32_t(e.code());
  } catch (const plat::Exception& e) {
    failed(r, e);
  }
}

void send(io::MsgIpc* channel, const char* name, const Reply& r) {
  rdr::OutStreamV4& out = channel->writeMsg(name);
  out.writeU32(uint32_t(r.result));
  if (r.result >= 0) {
    writePrompt(r.prompt, out);
    out.writeString32(r.text.c_str(), BaseCoprocessItcPam::kMaxText);
  } else if (r.result == kSuccess) {
    out.writeString32(r.user.c_str(), BaseCoprocessItcPam::kMaxUser);
  } else if (r.result <= kConnClose) {
    out.writeString32(
        sysauth::cutText(r.message.c_str(), BaseCoprocessItcPam::kMaxError).c_str());
    out.writeString8(r.type.c_str());
    if (r.result == kConnClose) out.writeU32(r.closeCode);
  }
  out.endMsg(true);
}

}  // namespace

BaseCoprocessItcPam::BaseCoprocessItcPam(io::MsgIpc* channel) {
  setIpc(channel);
  for (const char* name : {"ItcPamBegin", "ItcPamContinue", "ItcPamEnd"})
    channel->addReader(name, this);
}

BaseCoprocessItcPam::~BaseCoprocessItcPam() = default;

bool BaseCoprocessItcPam::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) {
  if (strcmp(name, "ItcPamBegin") == 0) {
    answerBegin(in, channel);
  } else if (strcmp(name, "ItcPamContinue") == 0) {
    answerContinue(in, channel);
  } else {
    endSession(in);
  }
  return true;
}

void BaseCoprocessItcPam::answerBegin(rdr::InStream& in, io::MsgIpc* channel) {
  Reply r;
  BeginRequest request;
  bool readWhole = false;
  try {
    request.user = in.readStdString32(kMaxUser);
    request.locale = in.readStdString8();
    request.service = in.readStdString8();
    request.accountCheck = in.readU8() != 0;
    readWhole = true;
  } catch (const plat::Exception& e) {
    if (sysauth::endsTheChannel(e)) throw;
    vlog.error("ItcPamBegin: %s", e.message());
    failed(r, e);
  }
  if (readWhole) {
    runStep(r, [&] {
      sysauth::checkPamServiceName(request.service);
      return begin(request, r.user, r.prompt, r.text);
    });
  }
  send(channel, "ItcPamBeginResult", r);
}

void BaseCoprocessItcPam::answerContinue(rdr::InStream& in, io::MsgIpc* channel) {
  Reply r;
  kxexpr::ExpressionSet answers;  // wipes its texts when freed
  int session = -1;
  bool readWhole = false;
  try {
    session = int32_t(in.readU32());
    const int expected = waitingPromptSize(session);
    if (expected < 0)
      throw plat::Exception(plat::kFmt, "No conversation %d waits for answers", session);
    answers.read(in, expected);
    readWhole = true;
  } catch (const plat::Exception& e) {
    if (sysauth::endsTheChannel(e)) throw;
    vlog.error("ItcPamContinue: %s", e.message());
    failed(r, e);
  }
  if (readWhole) runStep(r, [&] { return proceed(session, answers, r.user, r.prompt, r.text); });
  send(channel, "ItcPamContinueResult", r);
}

void BaseCoprocessItcPam::endSession(rdr::InStream& in) {
  int session;
  try {
    session = int32_t(in.readU32());
  } catch (const plat::Exception& e) {
    if (sysauth::endsTheChannel(e)) throw;
    vlog.error("ItcPamEnd: %s", e.message());
    return;
  }
  try {
    end(session);
  } catch (const plat::Exception& e) {
    vlog.error("ItcPamEnd %d: %s", session, e.message());
  }
}

}  // namespace intText
