// The coprocess channel's layout, against a peer on a thread that reads
// each "gss" request as bytes and answers with the bytes of a case.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StepsOnLoop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "sso/GaiIpc.h"

namespace {

std::string u16(unsigned v) {
  return {char(v >> 8), char(v)};
}
std::string u32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string str8(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}

// Answers one "gss" request with the reply body and keeps the request's.
class Peer {
 public:
  Peer(int fd, std::string reply) : Peer(fd, std::vector<std::string>{std::move(reply)}) {}
  // One reply for each request in turn.
  Peer(int fd, std::vector<std::string> replies, std::atomic<bool>* gate = nullptr)
      : replies_(std::move(replies)), gate_(gate), thread_([this, fd] { run(fd); }) {}
  ~Peer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // After join.
  std::string request;
  // Replies sent so far.
  std::atomic<int> replied{0};

 private:
  class Reader : public io::MsgIpc::Reader {
   public:
    explicit Reader(std::string& body) : body_(body) {}
    bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
      body_.clear();
      while (!in.atEnd())
        body_.push_back(char(in.readU8()));
      return true;
    }

   private:
    std::string& body_;
  };

  void run(int fd) {
    try {
      io::FdSelectManager loop(true);
      io::MsgIpc channel(nullptr, "peer", true);
      channel.ioAccept(io::IoPtr(new io::FdIo(fd, true, false, 10000)));
      Reader reader(request);
      reader.setIpc(&channel);
      channel.addReader("gss", &reader);
      for (const std::string& reply : replies_) {
        channel.waitForMsg("gss");
        // A gated peer answers once the test opens the gate, or after 10 s
        // so that a caller blocked on the reply fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gate_ && !*gate_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        replied++;
        rdr::OutStreamV4& out = channel.writeMsg("gssResult");
        out.writeBytes(reply.data(), int(reply.size()));
        out.endMsg(true);
      }
    } catch (const plat::Exception&) {
    }
  }

  std::vector<std::string> replies_;
  std::atomic<bool>* gate_;  // not owned; null: answer at once
  std::thread thread_;       // last: starts once the rest is in place
};

struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0], true, false, 10000)));
    peerFd = fds[1];
  }
  io::FdSelectManager loop{true};
  io::MsgIpc channel{nullptr, "root"};
  int peerFd = -1;
};

TEST(GaiIpc, RequestsAndReplies) {
  struct Case {
    const char* what;
    const char* op;       // "new", "delete", "accept", "save"
    std::string reply;    // the body of "gssResult"
    std::string request;  // the body of "gss" expected
    const char* outcome;  // what the call gave, or the text raised
    const char* type;     // of what was raised
  };
  const std::string token = "\x60\x03\x01\x02\x03";
  const std::string longText(2048, 'm');
  const std::vector<Case> cases = {
      {"new context", "new", "\x01" + u32(7), "\x01", "7", nullptr},
      {"delete context", "delete", "\x02", "\x02" + u32(5), "", nullptr},
      {"accept, going on", "accept", "\x03" + u16(2) + "RT" + std::string(1, 0),
       "\x03" + u32(5) + u16(5) + token, "reply RT, not complete", nullptr},
      {"accept, complete", "accept",
       "\x03" + u16(0) + "\x01" + str8("nobody@ZEL.TEST") + str8("nobody") + u32(0x33) + "\x02" +
           u32(3) + "one" + u32(2048) + longText,
       "\x03" + u32(5) + u16(5) + token, "reply , complete nobody@ZEL.TEST nobody 51 one 2048",
       nullptr},
      {"a message too long", "accept",
       "\x03" + u16(0) + "\x01" + str8("p") + str8("u") + u32(0) + "\x01" + u32(2049) + longText +
           "m",
       "\x03" + u32(5) + u16(5) + token, "String exceeds maximum length", "StringTooLongException"},
      {"save", "save", "\x04" + str8("FILE:/tmp/krb5cc_65534"), "\x04" + u32(5),
       "FILE:/tmp/krb5cc_65534", nullptr},
      {"a refusal travels with its type", "accept",
       std::string(1, '\0') + str8("Access is denied") + str8("AuthDenied"),
       "\x03" + u32(5) + u16(5) + token, "Access is denied", "AuthDenied"},
      {"an untyped failure", "new", std::string(1, '\0') + str8("boom") + str8(""), "\x01", "boom",
       ""},
      {"the wrong reply", "new", "\x04" + str8("x"), "\x01", "GaiIpc bad result msg 4 expected 1",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    std::string outcome;
    {
      Peer peer(pair.peerFd, c.reply);
      sso::GaiIpc gai(&pair.channel);
      std::string op = c.op;
      try {
        if (op == "new") outcome = std::to_string(ssotest::newContext(pair.loop, gai));
        if (op == "delete") gai.deleteContext(5);
        if (op == "save") outcome = ssotest::saveDelegCreds(pair.loop, gai, 5).str();
        if (op == "accept") {
          sso::GssAcceptResult result;
          ssotest::accept(pair.loop, gai, 5, token.size(),
                          reinterpret_cast<const uint8_t*>(token.data()), result);
          outcome = "reply " + std::string(result.reply.begin(), result.reply.end()) +
                    (result.complete ? ", complete" : ", not complete");
          if (result.complete) {
            outcome += std::string(" ") + result.principal.str() + " " + result.user.str() + " " +
                       std::to_string(result.flags);
            for (const std::string& m : result.errorMsgs)
              outcome += " " + (m.size() > 10 ? std::to_string(m.size()) : m);
          }
        }
        EXPECT_EQ(c.type, nullptr);
      } catch (plat::Exception& e) {
        outcome = e.message();
        ASSERT_NE(c.type, nullptr) << outcome;
        EXPECT_STREQ(e.type(), c.type);
      }
      peer.join();
      EXPECT_EQ(peer.request, c.request);
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A refused or unexpected reply leaves the channel ready for the next call.
TEST(GaiIpc, ChannelServesOnAfterAFailure) {
  Pair pair;
  Peer peer(pair.peerFd,
            {"\x04" + str8("FILE:/x") + "trailing", "\x01" + u32(3),
             std::string(1, '\0') + str8("no") + str8("AuthFailure") + "more", "\x01" + u32(4)});
  sso::GaiIpc gai(&pair.channel);
  EXPECT_THROW(ssotest::newContext(pair.loop, gai), plat::Exception);
  EXPECT_EQ(ssotest::newContext(pair.loop, gai), 3u);
  EXPECT_THROW(ssotest::newContext(pair.loop, gai), plat::Exception);
  EXPECT_EQ(ssotest::newContext(pair.loop, gai), 4u);
}

// Accept steps answered on the loop, in the order asked; a step dropped
// before its reply (its connection closed) tells nobody.
TEST(GaiIpc, AcceptStepsOnTheLoop) {
  io::FdSelectManager loop(true);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  io::MsgIpc channel(nullptr, "root");
  channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  sso::GaiIpc gai(&channel);
  const std::string first = std::string(1, '\3') + u16(2) + "r1" + std::string(1, '\0');
  const std::string second = std::string(1, '\3') + u16(0) + std::string(1, '\1') +
                             str8("bob@ZEL.TEST") + str8("bob") + u32(2) + std::string(1, '\0');
  Peer peer(fds[1], std::vector<std::string>{first, second});
  auto dropped = std::make_shared<sso::GssAcceptResult>();
  auto kept = std::make_shared<sso::GssAcceptResult>();
  bool droppedTold = false, keptTold = false;
  std::exception_ptr keptError;
  const uint8_t token[] = {1, 2, 3};
  auto a = gai.beginAccept(7, sizeof token, token, dropped,
                           [&](std::exception_ptr) { droppedTold = true; });
  auto b = gai.beginAccept(7, sizeof token, token, kept, [&](std::exception_ptr e) {
    keptTold = true;
    keptError = e;
  });
  ASSERT_TRUE(a && b);
  a.reset();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!keptTold && std::chrono::steady_clock::now() < end)
    loop.processEvents(20);
  ASSERT_TRUE(keptTold);
  EXPECT_FALSE(keptError);
  EXPECT_TRUE(kept->complete);
  EXPECT_STREQ(kept->user.str(), "bob");
  EXPECT_EQ(kept->flags, 2u);
  EXPECT_FALSE(droppedTold);
  peer.join();
}

struct Ticks : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override {
    count++;
    return true;
  }
  int count = 0;
};

// Deleting a context waits for nothing, and saving delegated credentials
// waits on the loop, which serves its timers meanwhile; a save dropped
// before its reply (its connection closed) tells nobody, and the channel
// goes on with the next reply.
TEST(GaiIpc, DeletionAndSavingHoldNoLoop) {
  io::FdSelectManager loop(true);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  io::MsgIpc channel(nullptr, "root");
  channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  sso::GaiIpc gai(&channel);
  std::atomic<bool> gate{false};
  Peer peer(fds[1],
            std::vector<std::string>{std::string(1, '\2'), "\x04" + str8("FILE:/tmp/dropped"),
                                     "\x04" + str8("FILE:/tmp/krb5cc_1000")},
            &gate);
  gai.deleteContext(5);
  EXPECT_EQ(peer.replied, 0) << "the deletion waited for its reply";
  bool droppedTold = false, keptTold = false;
  std::string keptName;
  std::exception_ptr keptError;
  auto dropped =
      gai.beginSaveDelegCreds(5, [&](plat::String, std::exception_ptr) { droppedTold = true; });
  auto kept = gai.beginSaveDelegCreds(6, [&](plat::String name, std::exception_ptr e) {
    keptTold = true;
    keptName = name.isNull() ? "<null>" : name.str();
    keptError = e;
  });
  ASSERT_TRUE(dropped && kept);
  EXPECT_FALSE(keptTold) << "answered inside the call";
  dropped.reset();
  Ticks ticks;
  plat::Timer tick(&ticks);
  tick.start(5);
  while (ticks.count < 5)
    loop.processEvents(20);
  EXPECT_FALSE(keptTold);
  gate = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!keptTold && std::chrono::steady_clock::now() < end)
    loop.processEvents(20);
  ASSERT_TRUE(keptTold);
  EXPECT_FALSE(keptError);
  EXPECT_EQ(keptName, "FILE:/tmp/krb5cc_1000");
  EXPECT_FALSE(droppedTold);
  peer.join();
  EXPECT_EQ(peer.request, "\x04" + u32(6));
}

// New contexts are made on the loop; a context whose asker went before
// the reply (its connection closed) is deleted in the coprocess.
TEST(GaiIpc, NewContextsWaitOnTheLoop) {
  io::FdSelectManager loop(true);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  io::MsgIpc channel(nullptr, "root");
  channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  sso::GaiIpc gai(&channel);
  std::atomic<bool> gate{false};
  Peer peer(fds[1], std::vector<std::string>{"\x01" + u32(7), "\x01" + u32(8), "\x02"}, &gate);
  bool droppedTold = false, keptTold = false;
  uint32_t keptId = 0;
  std::exception_ptr keptError;
  auto dropped = gai.beginNewContext([&](uint32_t, std::exception_ptr) { droppedTold = true; });
  auto kept = gai.beginNewContext([&](uint32_t id, std::exception_ptr e) {
    keptTold = true;
    keptId = id;
    keptError = e;
  });
  ASSERT_TRUE(dropped && kept);
  dropped.reset();
  Ticks ticks;
  plat::Timer tick(&ticks);
  tick.start(5);
  while (ticks.count < 5)
    loop.processEvents(20);
  EXPECT_FALSE(keptTold);
  gate = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!keptTold && std::chrono::steady_clock::now() < end)
    loop.processEvents(20);
  ASSERT_TRUE(keptTold);
  EXPECT_FALSE(keptError);
  EXPECT_EQ(keptId, 8u);
  EXPECT_FALSE(droppedTold);
  peer.join();
  EXPECT_EQ(peer.request, "\x02" + u32(7));
}

}  // namespace
