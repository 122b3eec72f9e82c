#include "intText/svr/unix/ItcPamIpc.h"

#include <cstdint>
#include <cstring>

#include "kxexpr/ExpressionSet.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"

namespace intText {

namespace {

const char* const kBegin = "ItcPamBegin";
const char* const kContinue = "ItcPamContinue";
const char* const kEnd = "ItcPamEnd";
const char* const kBeginResult = "ItcPamBeginResult";
const char* const kContinueResult = "ItcPamContinueResult";

// A failure of the far end, rebuilt with its message and type.
class ReportedFailure : public plat::Exception {
 public:
  ReportedFailure(const char* message, const char* type) noexcept : plat::Exception(message) {
    setType(type);
  }
};

// The far end writes its texts in the server's language.
std::string localeValue() {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam("Locale");
  return p ? std::string(p->getValueStr().str()) : std::string();
}

}  // namespace

ItcPamIpc::ItcPamIpc(io::MsgIpc* channel, const char* service, bool accountCheck)
    : service_(service ? service : ""), accountCheck_(accountCheck) {
  PLAT_ASSERT(channel);
  setIpc(channel);
  channel->addReader(kBeginResult, this);
  channel->addReader(kContinueResult, this);
}

// The Reader base unregisters from the channel.
ItcPamIpc::~ItcPamIpc() = default;

io::MsgIpc& ItcPamIpc::channel() {
  if (!ipc) throw plat::Exception("ItcPamIpc: the channel is gone");
  return *ipc;
}

// Dropping keeps the place in the queue: the reply still comes.
class ItcPamIpc::AsyncStep : public InteractiveTextCheck::Request {
 public:
  explicit AsyncStep(std::shared_ptr<Pending> p) : pending_(std::move(p)) {}
  ~AsyncStep() override { pending_->done = nullptr; }

 private:
  std::shared_ptr<Pending> pending_;
};

std::shared_ptr<ItcPamIpc::Pending> ItcPamIpc::sendBegin(const std::string& user) {
  io::MsgIpc& c = channel();
  rdr::OutStreamV4& os = c.writeMsg(kBegin);
  os.writeString32(user.c_str(), kMaxUser);
  os.writeString8(localeValue().c_str());
  os.writeString8(service_.c_str());
  os.writeU8(accountCheck_ ? 1 : 0);
  os.endMsg(true);
  auto p = std::make_shared<Pending>();
  pending_.push_back(p);
  return p;
}

std::shared_ptr<ItcPamIpc::Pending> ItcPamIpc::sendContinue(int handle,
                                                            const kxexpr::ExpressionSet& answers) {
  io::MsgIpc& c = channel();
  rdr::OutStreamV4& os = c.writeMsg(kContinue);
  os.writeU32(uint32_t(handle));
  answers.write(os);
  os.endMsg(true);
  auto p = std::make_shared<Pending>();
  pending_.push_back(p);
  return p;
}

std::unique_ptr<InteractiveTextCheck::Request> ItcPamIpc::beginAsync(const std::string& user,
                                                                     Done done) {
  if (ipc && !ipc->isAttached()) throw plat::Exception("ItcPamIpc: the channel is gone");
  std::shared_ptr<Pending> p = sendBegin(user);
  p->done = std::move(done);
  return std::make_unique<AsyncStep>(std::move(p));
}

std::unique_ptr<InteractiveTextCheck::Request> ItcPamIpc::proceedAsync(
    int handle, const kxexpr::ExpressionSet& answers, const std::string&, Done done) {
  if (ipc && !ipc->isAttached()) throw plat::Exception("ItcPamIpc: the channel is gone");
  std::shared_ptr<Pending> p = sendContinue(handle, answers);
  p->done = std::move(done);
  return std::make_unique<AsyncStep>(std::move(p));
}

void ItcPamIpc::end(int handle) {
  rdr::OutStreamV4& os = channel().writeMsg(kEnd);
  os.writeU32(uint32_t(handle));
  os.endMsg(true);
}

void ItcPamIpc::makeStep(Pending& p) {
  p.step = Step();
  try {
    p.step.result = takeResult(p.step.user, p.step.elements, p.step.expression);
  } catch (...) {
    p.error = std::current_exception();
  }
}

int ItcPamIpc::takeResult(std::string& user, UiElementList& elements, std::string& expression) {
  switch (result_) {
    case GENERAL_FAILURE:
      throw ReportedFailure(errorText_.c_str(), errorType_.c_str());
    case CONN_CLOSE:
      throw rfb::ConnClose(errorText_.c_str(), errorType_.c_str(), closeCode_);
    case FAILURE:
      return FAILURE;
    case SUCCESS:
      user = verifiedUser_;
      return SUCCESS;
    default:
      elements = std::move(reader_.elements());
      reader_.elements().clear();
      expression = std::move(expression_);
      expression_.clear();
      return result_;
  }
}

bool ItcPamIpc::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  try {
    readReply(name, in);
  } catch (const rdr::BlockException&) {
    throw;
  } catch (...) {
    // A reply that cannot be read ends the step it answers with that
    // failure; the channel skips the rest of it and serves on.
    part_ = kHead;
    if (!pending_.empty()) {
      std::shared_ptr<Pending> p = std::move(pending_.front());
      pending_.pop_front();
      p->error = std::current_exception();
      if (Done done = std::move(p->done)) {
        p->done = nullptr;
        done(Step(), p->error);
      }
    }
    return true;
  }
  // A reply nobody waits for is dropped.
  if (pending_.empty()) return true;
  std::shared_ptr<Pending> p = std::move(pending_.front());
  pending_.pop_front();
  makeStep(*p);
  if (Done done = std::move(p->done)) {
    p->done = nullptr;
    done(std::move(p->step), p->error);
  }
  return true;
}

void ItcPamIpc::readReply(const char* name, rdr::InStream& in) {
  if (part_ == kHead) {
    const int result = int32_t(in.readU32());
    // What the far end answers is checked here, as an exception the caller
    // survives: a broken coprocess or PAM program must not stop the server.
    PLAT_ASSERT_RAISE(result >= GENERAL_FAILURE);
    PLAT_ASSERT_RAISE(strcmp(name, "ItcPamBeginResult") == 0 || result <= CONTINUE);
    result_ = GENERAL_FAILURE;
    errorText_.clear();
    errorType_.clear();
    if (result == GENERAL_FAILURE || result == CONN_CLOSE) {
      errorText_ = in.readStdString32(kMaxError);
      errorType_ = in.readStdString8();
      if (result == CONN_CLOSE) closeCode_ = int32_t(in.readU32());
    } else if (result == SUCCESS) {
      verifiedUser_ = in.readStdString32(kMaxUser);
    }
    if (result < CONTINUE) {
      result_ = result;
      return;
    }
    // A prompt may arrive in parts: the reader keeps its place in the
    // stream as it goes, so what came before it is not read again.
    in.setCheckpoint();
    prompted_ = result;
    reader_.elements().clear();
    part_ = kPrompt;
  }
  if (part_ == kPrompt) {
    reader_.read(in);
    in.setCheckpoint();
    part_ = kExpression;
  }
  expression_ = in.readStdString32(kMaxExpression);
  part_ = kHead;
  result_ = prompted_;
}

void ItcPamIpc::failAll(const plat::Exception& e) {
  std::deque<std::shared_ptr<Pending>> all;
  all.swap(pending_);
  for (const auto& p : all) {
    p->error = std::make_exception_ptr(ReportedFailure(e.message(), e.type()));
    if (Done done = std::move(p->done)) {
      p->done = nullptr;
      done(Step(), p->error);
    }
  }
}

void ItcPamIpc::attached(io::MsgIpc* c) {
  // What a read of the reply would have met.
  if (!c->isAttached()) failAll(rdr::EndOfStream("End of IO stream"));
}

void ItcPamIpc::ipcDestroyed(io::MsgIpc* c) {
  failAll(plat::Exception("ItcPamIpc: the channel is gone"));
  io::MsgIpc::Reader::ipcDestroyed(c);
}

}  // namespace intText
