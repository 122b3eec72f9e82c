#include "intText/svr/unix/ItcPamIpc.h"

#include <cstdint>
#include <cstring>

#include "kxexpr/ExpressionSet.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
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

ItcPamIpc::ItcPamIpc(io::MsgIpc* channel, const char* service, bool accountCheck,
                     bool resumeAfterWait)
    : service_(service ? service : ""),
      accountCheck_(accountCheck),
      resumeAfterWait_(resumeAfterWait) {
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

int ItcPamIpc::begin(std::string& user, UiElementList& elements, std::string& expression) {
  io::MsgIpc& c = channel();
  result_ = GENERAL_FAILURE;
  rdr::OutStreamV4& os = c.writeMsg(kBegin);
  os.writeString32(user.c_str(), kMaxUser);
  os.writeString8(localeValue().c_str());
  os.writeString8(service_.c_str());
  os.writeU8(accountCheck_ ? 1 : 0);
  os.endMsg(true);
  waitFor(kBeginResult);
  return takeResult(user, elements, expression);
}

int ItcPamIpc::proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
                       UiElementList& elements, std::string& expression) {
  io::MsgIpc& c = channel();
  result_ = GENERAL_FAILURE;
  rdr::OutStreamV4& os = c.writeMsg(kContinue);
  os.writeU32(uint32_t(handle));
  answers.write(os);
  os.endMsg(true);
  waitFor(kContinueResult);
  return takeResult(user, elements, expression);
}

void ItcPamIpc::end(int handle) {
  rdr::OutStreamV4& os = channel().writeMsg(kEnd);
  os.writeU32(uint32_t(handle));
  os.endMsg(true);
}

void ItcPamIpc::waitFor(const char* reply) {
  io::MsgIpc& c = channel();
  // Blocking reads; replies to other clients of the channel that come
  // first go to their readers on the way.
  c.setPaused(true);
  try {
    c.waitForMsg(reply);
  } catch (...) {
    if (resumeAfterWait_ && ipc) ipc->setPaused(false);
    throw;
  }
  if (resumeAfterWait_ && ipc) ipc->setPaused(false);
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
  } else if (result >= CONTINUE) {
    reader_.elements().clear();
    reader_.read(in);
    expression_ = in.readStdString32(kMaxExpression);
  }
  result_ = result;
  return true;
}

}  // namespace intText
