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

// A step's outcome as its reply.
void outcome(Reply& r, InteractiveTextCheck::Step step, std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
    r.result = step.result;
    r.user = std::move(step.user);
    r.prompt = std::move(step.elements);
    r.text = std::move(step.expression);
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
    out.writeString32(sysauth::cutText(r.message.c_str(), BaseCoprocessItcPam::kMaxError).c_str());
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

struct BaseCoprocessItcPam::Answer {
  const char* reply;
  int session = -1;  // of a continue
  Reply r;
  bool ready = false;
  bool endAfter = false;  // "ItcPamEnd" came while the step ran
  std::unique_ptr<Request> request;
};

BaseCoprocessItcPam::~BaseCoprocessItcPam() {
  cancelAll();
}

void BaseCoprocessItcPam::cancelAll() {
  answers_.clear();
}

bool BaseCoprocessItcPam::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  if (strcmp(name, "ItcPamBegin") == 0) {
    answerBegin(in);
  } else if (strcmp(name, "ItcPamContinue") == 0) {
    answerContinue(in);
  } else {
    endSession(in);
  }
  return true;
}

template <typename Start>
void BaseCoprocessItcPam::queue(std::unique_ptr<Answer> answer, bool readWhole, Start start) {
  // A body read again from its start reuses its place: only a whole one
  // leaves this call with a step started.
  Answer* a = answer.get();
  answers_.push_back(std::move(answer));
  if (!readWhole) {
    a->ready = true;
  } else {
    starting_ = a;
    try {
      std::unique_ptr<Request> request =
          start([this, a](InteractiveTextCheck::Step step, std::exception_ptr error) {
            finish(a, std::move(step), error);
          });
      if (!a->ready) a->request = std::move(request);
    } catch (...) {
      finish(a, InteractiveTextCheck::Step(), std::current_exception());
    }
    starting_ = nullptr;
  }
  sendReady(false);
}

void BaseCoprocessItcPam::finish(Answer* a, InteractiveTextCheck::Step step,
                                 std::exception_ptr error) {
  outcome(a->r, std::move(step), error);
  a->ready = true;
  if (a->endAfter) endNow(a->session);
  // Inside processMsg, it sends once the step is started.
  if (a != starting_) sendReady(true);
}

void BaseCoprocessItcPam::sendReady(bool fromLoop) {
  while (!answers_.empty() && answers_.front()->ready) {
    // Its request goes with it: it has answered.
    std::unique_ptr<Answer> a = std::move(answers_.front());
    answers_.pop_front();
    if (!ipc) continue;
    try {
      send(ipc, a->reply, a->r);
    } catch (const plat::Exception& e) {
      if (!fromLoop) throw;
      vlog.error("%s: %s", a->reply, e.message());
    }
  }
}

void BaseCoprocessItcPam::answerBegin(rdr::InStream& in) {
  auto answer = std::make_unique<Answer>();
  answer->reply = "ItcPamBeginResult";
  Reply& r = answer->r;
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
  queue(std::move(answer), readWhole, [&](Done done) {
    sysauth::checkPamServiceName(request.service);
    return begin(request, std::move(done));
  });
}

void BaseCoprocessItcPam::answerContinue(rdr::InStream& in) {
  auto answer = std::make_unique<Answer>();
  answer->reply = "ItcPamContinueResult";
  Reply& r = answer->r;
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
  if (readWhole) answer->session = session;
  queue(std::move(answer), readWhole,
        [&](Done done) { return proceed(session, answers, std::move(done)); });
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
  // A step still under way decides first, as it would have had it been
  // waited for: the conversation ends with its answer.
  for (const auto& a : answers_) {
    if (!a->ready && a->session >= 0 && a->session == session) {
      a->endAfter = true;
      return;
    }
  }
  endNow(session);
}

void BaseCoprocessItcPam::endNow(int session) {
  try {
    end(session);
  } catch (const plat::Exception& e) {
    vlog.error("ItcPamEnd %d: %s", session, e.message());
  }
}

}  // namespace intText
