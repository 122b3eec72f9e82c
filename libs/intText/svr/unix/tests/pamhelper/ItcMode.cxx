// "-mode=Itc": one real PAM conversation, run stepwise. pam_authenticate
// runs in a worker thread; each time PAM asks, its messages become a prompt
// that goes out as the reply of the request in hand, and the worker waits
// until "ItcPamContinue" brings the answers. The transaction ends (pam_end)
// when the channel closes.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PamHelperModes.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "intText/writePrompt.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/Localize.h"
#include "plat/Configuration.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/PamConversation.h"

// pam_oath frees the answer it asked for but not the response array PAM
// handed it; the module is unloaded by pam_end, so its frames cannot be
// named and the leak is matched by the conversation function that made
// the array.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:sysauth::PamConversation::converse\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace pamhelper {

namespace {

plat::LogSrc vlog("PamHelperItc");

// Results of the replies.
constexpr int kContinue = 0;
constexpr int kSuccess = -1;
constexpr int kFailure = -2;
constexpr int kConnClose = -3;
constexpr int kGeneralFailure = -4;

constexpr int kMaxUser = 1024;
constexpr int kMaxError = 1024;
constexpr int kMaxExpression = 8192;

// What the worker last produced, for the main thread to send.
struct Outcome {
  int result = kGeneralFailure;
  std::string user;
  std::string errorText;
  std::string errorType;
  int closeCode = 0;
};

// The state the two threads share, under its mutex.
class Conversation : public sysauth::PamConversationCallback {
 public:
  // Runs pam_authenticate (and the account rules) in the worker.
  void start(std::string service, std::string user, bool accountCheck) {
    worker_ = std::thread([this, service = std::move(service), user = std::move(user),
                           accountCheck] { run(service, user, accountCheck); });
  }

  // Main thread: waits for the next prompt or the decision and writes it
  // as the reply.
  void reply(io::MsgIpc& channel, const char* name) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != kRunning; });
    rdr::OutStreamV4& os = channel.writeMsg(name);
    if (state_ == kPrompting) {
      os.writeU32(uint32_t(kContinue));
      intText::writePrompt(prompt_, os);
      os.writeString32(expression_.c_str(), kMaxExpression);
    } else {
      writeOutcome(os, outcome_);
    }
    os.endMsg(true);
  }

  // Main thread: the answers to the prompt in hand; false when no prompt
  // is waiting for them.
  bool answer(std::unique_ptr<kxexpr::ExpressionSet> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kPrompting) return false;
    answers_ = std::move(answers);
    prompt_.clear();
    state_ = kRunning;
    changed_.notify_all();
    return true;
  }

  // Main thread: how many elements the prompt in hand has (0: none waits).
  int promptSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == kPrompting ? int(prompt_.size()) : 0;
  }

  // Main thread: the channel closed or the conversation was ended. A
  // prompt still open is declined; the worker ends the transaction.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
  }

  static void writeOutcome(rdr::OutStream& os, const Outcome& o) {
    os.writeU32(uint32_t(o.result));
    if (o.result == kGeneralFailure || o.result == kConnClose) {
      os.writeString32(o.errorText.c_str(), kMaxError);
      os.writeString8(o.errorType.c_str());
      if (o.result == kConnClose) os.writeU32(uint32_t(o.closeCode));
    } else if (o.result == kSuccess) {
      os.writeString32(o.user.c_str(), kMaxUser);
    }
  }

 private:
  enum State { kRunning, kPrompting, kDecided };

  // Worker: PAM's messages of one call become one prompt. Error messages
  // never arrive here: the transaction turns them into its failure.
  bool answer(std::vector<sysauth::PamPrompt>& prompts) override {
    intText::UiElementList list;
    std::string expression;
    for (const sysauth::PamPrompt& p : prompts) {
      plat::String id(("pam" + std::to_string(p.index)).c_str());
      if (p.kind == sysauth::PamPrompt::kInfo) {
        list.emplace_back(new intText::UiMessage(std::move(id), plat::String(), plat::String(),
                                                 plat::String(p.text.c_str())));
        continue;
      }
      if (!expression.empty()) expression += "&";
      expression += id.str();
      list.emplace_back(new intText::UiEdit(std::move(id), plat::String(), plat::String(),
                                            plat::String(p.text.c_str()),
                                            p.kind == sysauth::PamPrompt::kEchoOn));
    }
    std::unique_ptr<kxexpr::ExpressionSet> answers;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      prompt_ = std::move(list);
      expression_ = std::move(expression);
      state_ = kPrompting;
      changed_.notify_all();
      changed_.wait(lock, [this] { return answers_ || finished_; });
      if (!answers_) return false;
      answers = std::move(answers_);
    }
    for (sysauth::PamPrompt& p : prompts) {
      if (p.kind == sysauth::PamPrompt::kInfo) continue;
      const std::string id = "pam" + std::to_string(p.index);
      auto* text = dynamic_cast<const kxexpr::ExpressionStr*>(answers->get(id.c_str()).get());
      if (!text) throw plat::Exception(plat::kFmt, "No text answer for %s", id.c_str());
      p.answer = text->value() ? text->value() : "";
    }
    // The answers are wiped as they are freed here.
    return true;
  }

  void run(const std::string& service, const std::string& user, bool accountCheck) {
    Outcome o;
    try {
      sysauth::PamConversation pam(service.c_str(), user.c_str());
      if (pam.authenticate(this, accountCheck)) {
        o.user = pam.getUser();
        // A name cut to the reply's limit would be another account.
        o.result = o.user.size() > size_t(kMaxUser) ? kFailure : kSuccess;
      } else {
        o.result = kFailure;
      }
      decide(o);
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return finished_; });
      // pam_end as the transaction goes out of scope.
    } catch (const rfb::ConnClose& e) {
      o.result = kConnClose;
      o.errorText = e.peerText();
      o.errorType = e.type();
      o.closeCode = e.code();
      decide(o);
    } catch (const plat::Exception& e) {
      o.result = kGeneralFailure;
      o.errorText = e.message();
      o.errorType = e.type();
      decide(o);
    }
  }

  void decide(const Outcome& o) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kDecided) return;
    outcome_ = o;
    prompt_.clear();
    state_ = kDecided;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = kRunning;
  intText::UiElementList prompt_;
  std::string expression_;
  Outcome outcome_;
  std::unique_ptr<kxexpr::ExpressionSet> answers_;
  bool finished_ = false;
  std::thread worker_;
};

// Answers the requests of the channel; one conversation per run.
class Requests : public io::MsgIpc::Reader {
 public:
  ~Requests() override {
    if (conversation_) conversation_->finish();
  }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) override {
    const std::string request(name);
    if (request == "ItcPamBegin") {
      std::string user = in.readStdString32(kMaxUser);
      std::string locale = in.readStdString8();
      std::string service = in.readStdString8();
      const bool accountCheck = in.readU8() != 0;
      if (conversation_) return refuse(*channel, "ItcPamBeginResult", "A conversation is running");
      // The refusals' texts in the server's language.
      plat::Configuration::global()->setParam("Locale", locale.c_str(), 10);
      loc::Localize::update();
      conversation_ = std::make_unique<Conversation>();
      conversation_->start(std::move(service), std::move(user), accountCheck);
      conversation_->reply(*channel, "ItcPamBeginResult");
    } else if (request == "ItcPamContinue") {
      const int handle = int32_t(in.readU32());
      const int size = conversation_ ? conversation_->promptSize() : 0;
      if (handle != 0 || size == 0)
        return refuse(
            *channel, "ItcPamContinueResult",
            plat::Exception(plat::kFmt, "No conversation %d waits for answers", handle).message());
      auto answers = std::make_unique<kxexpr::ExpressionSet>();
      try {
        answers->read(in, size);
      } catch (const plat::Exception& e) {
        return refuse(*channel, "ItcPamContinueResult", e.message());
      }
      conversation_->answer(std::move(answers));
      conversation_->reply(*channel, "ItcPamContinueResult");
    } else if (request == "ItcPamEnd") {
      if (conversation_) conversation_->finish();
      ended_ = true;
    }
    return true;
  }

  bool ended() const { return ended_; }

 private:
  bool refuse(io::MsgIpc& channel, const char* reply, const char* why) {
    vlog.error("%s", why);
    Outcome o;
    o.errorText = why;
    rdr::OutStreamV4& os = channel.writeMsg(reply);
    Conversation::writeOutcome(os, o);
    os.endMsg(true);
    return true;
  }

  std::unique_ptr<Conversation> conversation_;
  bool ended_ = false;
};

}  // namespace

int runItc(int fd) {
  Requests requests;
  io::MsgIpc channel(nullptr, "PamHelper", true);
  requests.setIpc(&channel);
  for (const char* name : {"ItcPamBegin", "ItcPamContinue", "ItcPamEnd"})
    channel.addReader(name, &requests);
  channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
  try {
    while (!requests.ended())
      channel.readMessage(nullptr);
  } catch (const rdr::EndOfStream&) {
    // The server closed the channel: the conversation is over.
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.message());
    return 1;
  }
  return 0;
}

}  // namespace pamhelper
