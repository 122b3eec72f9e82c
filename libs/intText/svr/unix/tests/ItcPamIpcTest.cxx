// The conversation over a channel, against a test coprocess: a thread at
// the far end of a socket pair that reads each request and answers it
// with the next canned reply.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScopedParam.h"
#include "StepsOnLoop.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "intText/svr/unix/ItcPamIpc.h"
#include "intText/writePrompt.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"

namespace {

using intText::InteractiveTextCheck;

// One canned answer: the message name to send and the bytes that follow it. The body is sent as it
// stands, so a case can hold a reply the client has to refuse.
struct Reply {
  std::string name;
  std::string body;
};

// Reply bodies as the far end writes them.
std::string bytesOf(rdr::MemOutStream& os) {
  return std::string(os.data(), size_t(os.length()));
}
// A negative result travels as its 32-bit two's complement, so -2 is written as 0xFFFFFFFE and has
// to be turned back into a signed number by the reader.
std::string resultOnly(int result) {
  rdr::MemOutStream os;
  os.writeU32(uint32_t(result));
  return bytesOf(os);
}
// Success carries the name PAM settled on, which may differ from the name that was asked about;
// the client has to take it over.
std::string verified(const std::string& user) {
  rdr::MemOutStream os;
  os.writeU32(uint32_t(InteractiveTextCheck::SUCCESS));
  os.writeString32(user.c_str());
  return bytesOf(os);
}
// The close code is written for CONN_CLOSE alone. For every other result the argument is dropped
// and the message ends after the type, so a reader expecting a code there would run past the end.
std::string failure(int result, const char* text, const char* type, int code = 0) {
  rdr::MemOutStream os;
  os.writeU32(uint32_t(result));
  os.writeString32(text);
  os.writeString8(type);
  if (result == InteractiveTextCheck::CONN_CLOSE) os.writeU32(uint32_t(code));
  return bytesOf(os);
}
// A message followed by a masked entry. Only "pam1" can be filled in, which is why the expression
// sent along with this list names it and not "pam0".
intText::UiElementList codePrompt() {
  intText::UiElementList list;
  list.emplace_back(new intText::UiMessage(plat::String("pam0"), plat::String(), plat::String(),
                                           plat::String("Welcome")));
  list.emplace_back(new intText::UiEdit(plat::String("pam1"), plat::String(), plat::String(),
                                        plat::String("Code:"), false));
  return list;
}
// For a prompt the result doubles as the conversation's handle, so 0 and above all mean that a
// prompt follows: first the elements, then the expression as a string of its own.
std::string prompt(int result, const intText::UiElementList& list, const char* expression) {
  rdr::MemOutStream os;
  os.writeU32(uint32_t(result));
  intText::writePrompt(list, os);
  os.writeString32(expression);
  return bytesOf(os);
}
// Two elements under one identifier: refused by the element reader.
std::string badPrompt() {
  intText::UiElementList list = codePrompt();
  list.emplace_back(new intText::UiEdit(plat::String("pam1"), plat::String(), plat::String(),
                                        plat::String("Again:"), true));
  return prompt(0, list, "pam1");
}

// The test coprocess; runs in its own thread until the channel closes.
class Coprocess : private io::MsgIpc::Reader {
 public:
  // The fields of all three requests in one record. Only Begin fills in the user, locale, service
  // and account check; the other two carry a handle. The -1 defaults show that a field was not in
  // the request.
  struct Request {
    std::string name;
    std::string user;
    std::string locale;
    std::string service;
    int accountCheck = -1;
    int handle = -1;
    std::map<std::string, std::string> answers;
  };

  // The thread starts in the constructor's body, when all members are already built, so serve()
  // never sees a half-made object. The descriptor is copied into the lambda and belongs to the
  // thread's channel from then on.
  Coprocess(int fd, std::vector<Reply> replies) : replies_(std::move(replies)) {
    thread_ = std::thread([this, fd] { serve(fd); });
  }
  // The join returns only once the client end is closed, because that is what ends the loop in
  // serve(). A test must therefore declare its channel after the Coprocess, or close it first, or
  // this waits forever.
  ~Coprocess() {
    if (thread_.joinable()) thread_.join();
  }
  // After the client end closed.
  const std::vector<Request>& requests() {
    // Joining first is what makes the list complete and lets it be read without a lock: the thread
    // that fills it has ended by then.
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  void serve(int fd) {
    io::MsgIpc channel(nullptr, "coprocess", true);
    setIpc(&channel);
    for (const char* name : {"ItcPamBegin", "ItcPamContinue", "ItcPamEnd"})
      channel.addReader(name, this);
    channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
    try {
      // There is no stop message. The loop runs until the client closes its end, which arrives
      // here as EndOfStream and is the normal way out.
      for (;;)
        channel.readMessage(nullptr);
    } catch (const rdr::EndOfStream&) {
    }
    // The channel is a local of this function while the reader lives as long as the Coprocess, so
    // the pointer to the channel is dropped before the channel goes.
    setIpc(nullptr);
  }

  // Each request is recorded before it is answered, so it is in the list even when no reply is
  // left for it. Replies go out by position, not by request name: the n-th request that expects an
  // answer gets the n-th reply.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) override {
    Request r;
    r.name = name;
    if (r.name == "ItcPamBegin") {
      // The limit lies far above the 1024 bytes the client may send, so a name that arrives cut
      // was cut by the client and not by this read.
      r.user = in.readStdString32(100000);
      r.locale = in.readStdString8();
      r.service = in.readStdString8();
      r.accountCheck = in.readU8();
    } else {
      r.handle = int(int32_t(in.readU32()));
      if (r.name == "ItcPamContinue") {
        kxexpr::ExpressionSet answers;
        answers.read(in, 256);
        for (const auto& [id, value] : answers.answers()) {
          auto* text = dynamic_cast<const kxexpr::ExpressionStr*>(value.get());
          // An answer of another type gets a marker in place of its value, so the comparison in
          // the test fails with something readable instead of a null pointer being followed.
          r.answers[id.str()] = text ? text->value() : "(not a text)";
        }
      }
    }
    requests_.push_back(r);
    // End has no answer and must not use up a reply, or the replies after it would shift by one.
    if (r.name == "ItcPamEnd") return true;
    if (next_ >= replies_.size()) return true;
    const Reply& reply = replies_[next_++];
    rdr::OutStreamV4& os = channel->writeMsg(reply.name.c_str());
    os.writeBytes(reply.body.data(), int(reply.body.size()));
    os.endMsg(true);
    return true;
  }

  std::vector<Reply> replies_;
  size_t next_ = 0;
  std::vector<Request> requests_;
  std::thread thread_;
};

// The server's end: a paused channel, read only while a reply is awaited.
struct Pair {
  // Pair has no destructor, so each descriptor has to be handed to a channel or closed by the test
  // that made it.
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = fds[0];
    far = fds[1];
  }
  int client = -1;
  int far = -1;
};

// Tests pass the result as a dereferenced temporary, which lives until the end of the full
// expression. That covers a whole step run on the loop, but not an asynchronous step that is
// answered later.
std::unique_ptr<kxexpr::ExpressionSet> answers(
    const std::vector<std::pair<const char*, const char*>>& texts) {
  auto set = std::make_unique<kxexpr::ExpressionSet>();
  for (const auto& [id, text] : texts)
    set->set(id, plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(text)));
  return set;
}

TEST(ItcPamIpc, BeginTakesEveryKindOfResult) {
  struct Case {
    const char* name;
    Reply reply;
    int result;              // the result of begin; 99: raises
    const char* user;        // the caller's user name afterwards
    size_t elements;         // of a prompt
    const char* expression;  // of a prompt
    const char* raisedType;  // of what begin raised
    // For an assertion this is compared with the failed expression, not with the message. Null
    // leaves the text unchecked, for errors of which only the type matters.
    const char* raisedText;
    int closeCode;  // of a raised ConnClose; -1: not one
  };
  // The expired account, for example, is sent as -3, "Account expired", "AuthDenied", 13 and has
  // to come out as a ConnClose with that type, text and code. The name over the limit has 1025
  // bytes, one more than is accepted.
  const std::vector<Case> cases = {
      {"a prompt under handle 5",
       {"ItcPamBeginResult", prompt(5, codePrompt(), "pam1")},
       5,
       "ALICE",
       2,
       "pam1",
       nullptr,
       nullptr,
       -1},
      {"a prompt under handle 0",
       {"ItcPamBeginResult", prompt(0, codePrompt(), "")},
       0,
       "ALICE",
       2,
       "",
       nullptr,
       nullptr,
       -1},
      {"verified as another name",
       {"ItcPamBeginResult", verified("alice")},
       -1,
       "alice",
       0,
       "",
       nullptr,
       nullptr,
       -1},
      {"refused", {"ItcPamBeginResult", resultOnly(-2)}, -2, "ALICE", 0, "", nullptr, nullptr, -1},
      {"account expired",
       {"ItcPamBeginResult", failure(-3, "Account expired", "AuthDenied", 13)},
       99,
       "ALICE",
       0,
       "",
       "AuthDenied",
       "Account expired",
       13},
      {"a failure of PAM",
       {"ItcPamBeginResult", failure(-4, "Invalid PAM application name", "")},
       99,
       "ALICE",
       0,
       "",
       "",
       "Invalid PAM application name",
       -1},
      {"a typed failure",
       {"ItcPamBeginResult", failure(-4, "No SystemAuth back-end", "NotAvailable")},
       99,
       "ALICE",
       0,
       "",
       "NotAvailable",
       "No SystemAuth back-end",
       -1},
      {"a result below the table",
       {"ItcPamBeginResult", failure(-5, "x", "y")},
       99,
       "ALICE",
       0,
       "",
       "AssertionFail",
       "result >= GENERAL_FAILURE",
       -1},
      {"a malformed prompt",
       {"ItcPamBeginResult", badPrompt()},
       99,
       "ALICE",
       0,
       "",
       "ProtocolError",
       nullptr,
       -1},
      {"a name over the limit",
       {"ItcPamBeginResult", verified(std::string(1025, 'a'))},
       99,
       "ALICE",
       0,
       "",
       "StringTooLongException",
       nullptr,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    // After the reply under test, the same channel serves a second
    // conversation: no bad reply leaves it unusable.
    Coprocess coprocess(pair.far, {c.reply, {"ItcPamBeginResult", resultOnly(-2)}});
    {
      io::FdSelectManager loop(true);
      io::MsgIpc channel(nullptr, "root");
      channel.ioAccept(io::IoPtr(new io::FdIo(pair.client)));
      intText::ItcPamIpc check(&channel, "zelserver", true);
      std::string user = "ALICE";
      intText::UiElementList elements;
      // The list and the expression start out filled, so a prompt that appends instead of
      // replacing is caught: the stale message and two new elements would make three, not two.
      elements.emplace_back(new intText::UiMessage(plat::String("old"), plat::String(),
                                                   plat::String(), plat::String("stale")));
      std::string expression = "stale";
      try {
        const int result = itctest::beginOnLoop(check, user, elements, expression);
        // A case that should have raised but returned fails here too, since none of the replies
        // carries 99 as its result.
        EXPECT_EQ(result, c.result);
        // Handle 0 is as valid as handle 5, so the test for a prompt has to include zero.
        if (result >= 0) {
          ASSERT_EQ(elements.size(), c.elements);
          EXPECT_STREQ(elements[0]->id(), "pam0");
          EXPECT_STREQ(elements[1]->id(), "pam1");
          auto* edit = dynamic_cast<intText::UiEdit*>(elements[1].get());
          ASSERT_TRUE(edit);
          EXPECT_STREQ(edit->label(), "Code:");
          EXPECT_FALSE(edit->echo());
          EXPECT_EQ(expression, c.expression);
        }
      } catch (const rfb::ConnClose& e) {
        ASSERT_EQ(c.result, 99) << e.message();
        EXPECT_STREQ(e.type(), c.raisedType);
        EXPECT_STREQ(e.message(), c.raisedText);
        ASSERT_TRUE(e.text());
        EXPECT_STREQ(e.text(), c.raisedText);
        EXPECT_EQ(e.code(), c.closeCode);
      } catch (const plat::Exception& e) {
        ASSERT_EQ(c.result, 99) << e.message();
        // A ConnClose is taken by the handler above, so a case with a close code that gets here
        // was raised as the wrong class.
        EXPECT_EQ(c.closeCode, -1) << "not a ConnClose: " << e.message();
        EXPECT_STREQ(e.type(), c.raisedType) << e.message();
        // Raised, not fatal: the expression tells which check of the reply.
        if (auto* a = dynamic_cast<const plat::AssertionFail*>(&e)) {
          EXPECT_STREQ(a->expression(), c.raisedText);
        } else if (c.raisedText) {
          EXPECT_STREQ(e.message(), c.raisedText);
        }
      }
      // Only a verified reply may change the caller's name. After a prompt, a refusal or an error
      // it is still "ALICE", even when the error came while the new name was being read.
      EXPECT_EQ(user, c.user);
      std::string again = "bob";
      // This goes through the same check object and channel. If the reply before it had been left
      // partly unread, its remaining bytes would be taken for the start of this one.
      EXPECT_EQ(itctest::beginOnLoop(check, again, elements, expression),
                InteractiveTextCheck::FAILURE);
    }
    // The block above has ended and taken the client's channel with it, so the far thread sees the
    // end of the stream and the join inside requests() returns. Called within the block it would
    // wait forever.
    const auto& requests = coprocess.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].user, "ALICE");
    EXPECT_EQ(requests[1].user, "bob");
  }
}

TEST(ItcPamIpc, TheRequestsCarryTheirFields) {
  struct Case {
    const char* name;
    std::string user;
    const char* locale;
    const char* service;
    bool accountCheck;
    // What must arrive at the far end: 1500 bytes are cut to 1024, while a name of exactly 1024
    // bytes passes whole, which pins the limit from both sides.
    std::string sentUser;
  };
  const std::vector<Case> cases = {
      {"plain", "daemon", "", "zelserver", true, "daemon"},
      {"no account rules", "daemon", "de", "zelserver.custom", false, "daemon"},
      {"a name cut to 1024 bytes", std::string(1500, 'u'), "fr_FR", "zelserver", true,
       std::string(1024, 'u')},
      {"a name of exactly 1024 bytes", std::string(1024, 'v'), "", "zelserver", true,
       std::string(1024, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam locale("Locale", c.locale);
    ASSERT_TRUE(locale.ok());
    Pair pair;
    // Three replies for four requests, as End gets none. Begin hands out handle 7; the 0 in the
    // next prompt means "go on" and is not a new handle.
    Coprocess coprocess(pair.far, {{"ItcPamBeginResult", prompt(7, codePrompt(), "pam1")},
                                   {"ItcPamContinueResult", prompt(0, codePrompt(), "pam1")},
                                   {"ItcPamContinueResult", verified("daemon")}});
    {
      io::FdSelectManager loop(true);
      io::MsgIpc channel(nullptr, "root");
      channel.ioAccept(io::IoPtr(new io::FdIo(pair.client)));
      intText::ItcPamIpc check(&channel, "zelserver", true);
      // Set after construction, so the service sent must be this one and not the name given to the
      // constructor; the case with "zelserver.custom" tells the two apart.
      check.setService(c.service);
      check.setAccountCheck(c.accountCheck);
      std::string user = c.user;
      intText::UiElementList elements;
      std::string expression;
      ASSERT_EQ(itctest::beginOnLoop(check, user, elements, expression), 7);
      // The caller keeps using 7 after this returns CONTINUE. Taking the returned 0 as the handle
      // would address another conversation.
      EXPECT_EQ(itctest::proceedOnLoop(check, 7, *answers({{"pam1", "123456"}}), user, elements,
                                       expression),
                InteractiveTextCheck::CONTINUE);
      EXPECT_EQ(itctest::proceedOnLoop(check, 7, *answers({{"pam1", "654321"}, {"pam2", "x"}}),
                                       user, elements, expression),
                InteractiveTextCheck::SUCCESS);
      // The name from the last reply replaces whatever the caller passed in, including the name of
      // 1500 bytes that was sent cut.
      EXPECT_EQ(user, "daemon");
      // Nothing is awaited here, so the only sign that the request went out is the fourth entry in
      // the coprocess's list.
      check.end(7);
    }
    const auto& r = coprocess.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].name, "ItcPamBegin");
    EXPECT_EQ(r[0].user, c.sentUser);
    EXPECT_EQ(r[0].locale, c.locale);
    EXPECT_EQ(r[0].service, c.service);
    EXPECT_EQ(r[0].accountCheck, c.accountCheck ? 1 : 0);
    EXPECT_EQ(r[1].name, "ItcPamContinue");
    EXPECT_EQ(r[1].handle, 7);
    EXPECT_EQ(r[1].answers, (std::map<std::string, std::string>{{"pam1", "123456"}}));
    EXPECT_EQ(r[2].answers,
              (std::map<std::string, std::string>{{"pam1", "654321"}, {"pam2", "x"}}));
    EXPECT_EQ(r[3].name, "ItcPamEnd");
    EXPECT_EQ(r[3].handle, 7);
  }
}

// Handles are given out by Begin alone. A Continue reply may hold 0 for a further prompt or a
// negative result; 1 is refused although the prompt behind it is well formed. The reply with -77
// has no text after it, so its range must be checked before anything more is read.
TEST(ItcPamIpc, ContinueTakesNoNewHandle) {
  struct Case {
    const char* name;
    Reply reply;
    int result;  // 99: raises
    const char* raisedText;
  };
  const std::vector<Case> cases = {
      {"a further prompt", {"ItcPamContinueResult", prompt(0, codePrompt(), "pam1")}, 0, nullptr},
      {"a handle where none may come",
       {"ItcPamContinueResult", prompt(1, codePrompt(), "pam1")},
       99,
       "strcmp(name, \"ItcPamBeginResult\") == 0 || result <= CONTINUE"},
      {"refused", {"ItcPamContinueResult", resultOnly(-2)}, -2, nullptr},
      {"a result below the table",
       {"ItcPamContinueResult", resultOnly(-77)},
       99,
       "result >= GENERAL_FAILURE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    // The middle reply is the one under test. The refusal after it answers a second Continue,
    // which shows that the raised error left the channel in step.
    Coprocess coprocess(pair.far, {{"ItcPamBeginResult", prompt(0, codePrompt(), "pam1")},
                                   c.reply,
                                   {"ItcPamContinueResult", resultOnly(-2)}});
    io::FdSelectManager loop(true);
    io::MsgIpc channel(nullptr, "root");
    channel.ioAccept(io::IoPtr(new io::FdIo(pair.client)));
    intText::ItcPamIpc check(&channel, "zelserver", true);
    std::string user = "daemon";
    intText::UiElementList elements;
    std::string expression;
    ASSERT_EQ(itctest::beginOnLoop(check, user, elements, expression), 0);
    try {
      EXPECT_EQ(
          itctest::proceedOnLoop(check, 0, *answers({{"pam1", "1"}}), user, elements, expression),
          c.result);
    } catch (const plat::AssertionFail& e) {
      ASSERT_EQ(c.result, 99) << e.message();
      EXPECT_STREQ(e.expression(), c.raisedText);
      // The file is checked as well, so that the assertion is known to come from the client's own
      // check of the reply and not from a layer below it.
      EXPECT_NE(std::string(e.file()).find("libs/intText/svr/unix/ItcPamIpc"), std::string::npos);
    }
    // The channel still carries the next step.
    EXPECT_EQ(
        itctest::proceedOnLoop(check, 0, *answers({{"pam1", "2"}}), user, elements, expression),
        InteractiveTextCheck::FAILURE);
    // Closed before the locals are destroyed, because the Coprocess destructor joins a thread that
    // leaves its loop only when this end is gone.
    channel.close(false);
  }
}

TEST(ItcPamIpc, AGoneCoprocessEndsTheWait) {
  Pair pair;
  // The far end is gone before the first request is written. The error may show while writing or
  // while waiting for the reply, so the test asks only for some plat::Exception.
  close(pair.far);
  io::FdSelectManager loop(true);
  io::MsgIpc channel(nullptr, "root");
  channel.ioAccept(io::IoPtr(new io::FdIo(pair.client)));
  intText::ItcPamIpc check(&channel, "zelserver", true);
  std::string user = "daemon";
  intText::UiElementList elements;
  std::string expression;
  EXPECT_THROW(itctest::beginOnLoop(check, user, elements, expression), plat::Exception);
  // The same channel is used again: a channel that has already failed must raise once more rather
  // than wait for a reply that cannot come.
  EXPECT_THROW(itctest::beginOnLoop(check, user, elements, expression), plat::Exception);
}

// Replies of other clients of the coprocess channel, before and after the
// step's own, reach their own readers on the loop.
TEST(ItcPamIpc, SharesTheChannelServedByTheLoop) {
  struct Other : io::MsgIpc::Reader {
    bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
      got.push_back(in.readU8());
      return true;
    }
    std::vector<int> got;
  };
  io::FdSelectManager loop(true);
  Pair pair;
  int far = pair.far;
  std::thread coprocess([far] {
    io::MsgIpc channel(nullptr, "coprocess", true);
    // Unregisters itself from the channel, which outlives it.
    struct Answer : io::MsgIpc::Reader {
      bool processMsg(const char*, rdr::InStream& in, io::MsgIpc* c) override {
        in.readStdString32(1024);
        // The step's reply is put between two messages for another reader, so the client has to
        // pass on the first while it waits and still deliver the second once the step is over.
        rdr::OutStreamV4& a = c->writeMsg("GetPublicKeyReply");
        a.writeU8(1);
        a.endMsg(true);
        rdr::OutStreamV4& b = c->writeMsg("ItcPamBeginResult");
        b.writeU32(uint32_t(-2));
        b.endMsg(true);
        rdr::OutStreamV4& d = c->writeMsg("GetPublicKeyReply");
        d.writeU8(2);
        d.endMsg(true);
        return true;
      }
    } answer;
    answer.setIpc(&channel);
    channel.addReader("ItcPamBegin", &answer);
    channel.ioAccept(io::IoPtr(new io::FdIo(far)));
    try {
      for (;;)
        channel.readMessage(nullptr);
    } catch (const rdr::EndOfStream&) {
    }
  });
  {
    io::MsgIpc channel(nullptr, "root");
    Other other;
    other.setIpc(&channel);
    channel.addReader("GetPublicKeyReply", &other);
    channel.ioAccept(io::IoPtr(new io::FdIo(pair.client)));
    intText::ItcPamIpc check(&channel, "zelserver", true);
    std::string user = "daemon";
    intText::UiElementList elements;
    std::string expression;
    EXPECT_EQ(itctest::beginOnLoop(check, user, elements, expression),
              InteractiveTextCheck::FAILURE);
    // The byte 1 was written ahead of the step's reply on the same stream, so it must have been
    // delivered by the time the step returned. The 2 may or may not be there yet.
    ASSERT_FALSE(other.got.empty());
    EXPECT_EQ(other.got[0], 1) << "the reply before the step's came first";
    // The step stops waiting once its own reply is in, so the loop has to fetch the last message.
    // The count bounds the wait: a lost message fails the comparison below instead of hanging the
    // test.
    for (int i = 0; i < 50 && other.got.size() < 2; i++)
      loop.processEvents(100);
    EXPECT_EQ(other.got, (std::vector<int>{1, 2}));
    // The reader is a local declared after the channel and is destroyed before it, so it is
    // detached while both still exist.
    other.setIpc(nullptr);
    channel.removeReader(&other);
    channel.close(false);
  }
  // This has to come after the channel is closed, since the thread reads until the end of the
  // stream.
  coprocess.join();
}

// Steps over the loop-served channel answer from the loop, in the order
// asked; a dropped step keeps its place, and its answer reaches nobody.
TEST(ItcPamIpc, StepsAnswerOnTheLoopAndADroppedOneGetsNothing) {
  io::FdSelectManager loop(true);
  Pair pair;
  // Replies are matched to steps by order alone: the prompt under handle 3 belongs to the step
  // that is dropped, the next to "bin", the last to the Continue.
  Coprocess far(pair.far, {{"ItcPamBeginResult", prompt(3, codePrompt(), "pam1")},
                           {"ItcPamBeginResult", verified("bin")},
                           {"ItcPamContinueResult", verified("daemon")}});
  {
    io::MsgIpc channel(nullptr, "root");
    channel.ioAccept(io::IoPtr(new io::FdIo(pair.client)));
    intText::ItcPamIpc check(&channel, "zelserver", true);
    struct Told {
      // A count rather than a flag, so that a step answered twice is noticed as well.
      int calls = 0;
      InteractiveTextCheck::Step step;
    } dropped, second, third;
    auto into = [](Told& t) {
      // The capture refers to the caller's Told object, not to the parameter, so it stays valid
      // after into() returns. The object must outlive the step that holds this callback.
      return [&t](InteractiveTextCheck::Step s, std::exception_ptr e) {
        t.calls++;
        EXPECT_FALSE(e);
        t.step = std::move(s);
      };
    };
    // The returned object keeps the step alive, and resetting it drops the step. That is why the
    // later ones are kept in variables although nothing reads them.
    auto first = check.beginAsync("daemon", into(dropped));
    auto next = check.beginAsync("bin", into(second));
    EXPECT_EQ(dropped.calls + second.calls, 0) << "answered inside the call";
    // The request is already made, so its reply still comes first and has to be consumed in its
    // place. Otherwise "bin" would be handed the prompt with result 3 instead of its own SUCCESS.
    first.reset();  // its connection went
    for (int i = 0; i < 500 && second.calls == 0; i++)
      loop.processEvents(20);
    ASSERT_EQ(second.calls, 1);
    EXPECT_EQ(second.step.result, InteractiveTextCheck::SUCCESS);
    EXPECT_EQ(second.step.user, "bin");
    // The answers are a temporary that is gone when this statement ends, before the loop reads any
    // reply, so the step cannot depend on them later.
    auto cont = check.proceedAsync(3, *answers({{"pam1", "123456"}}), "daemon", into(third));
    for (int i = 0; i < 500 && third.calls == 0; i++)
      loop.processEvents(20);
    ASSERT_EQ(third.calls, 1);
    EXPECT_EQ(third.step.user, "daemon");
    // Checked at the end, after both later answers have come through, so a late delivery to the
    // dropped step would show too.
    EXPECT_EQ(dropped.calls, 0);
    channel.close(false);
  }
  // Three, not two: dropping a step stops its answer from being delivered but does not take its
  // request back.
  EXPECT_EQ(far.requests().size(), 3u);
}

}  // namespace
