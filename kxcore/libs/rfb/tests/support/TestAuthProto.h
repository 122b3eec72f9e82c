#pragma once

#include <string>
#include <vector>

#include "kxauth/SAuthProto.h"
#include "kxauth/SAuthProtoFactory.h"

namespace kxauth {
class SAuthProtoCallback;
}

namespace rfbtest {

// How the test methods behave on one connection.
struct TestAuthConfig {
  // The methods offered in message 6, in this order.
  std::vector<int> methods = {1, 2};
  // Permission letters of the session the accepting method makes; empty
  // makes a session that grants nothing.
  std::string permissions = "skpcl";
  // The flow needs no method: the session goes to the protocol at start.
  bool noAuthRequired = false;
  // The accepting method answers later, when the test calls finishDeferred.
  bool deferAccept = false;
};

// A method negotiation with two methods: kAcceptMethod takes any user name
// (message 24: u8 length and the name) and makes a session, kRefuseMethod
// refuses every viewer. Messages: 6 offer (u8 1, u16 count, per method u16
// number, u16 length, data = the method's name), 7 choice (u16 number).
class TestAuthProto : public kxauth::SAuthProto {
 public:
  static constexpr int kAcceptMethod = 1;
  static constexpr int kRefuseMethod = 2;

  // cb: not owned; outlives this.
  TestAuthProto(kxauth::SAuthProtoCallback* cb, TestAuthConfig config);
  ~TestAuthProto() override;

  void start() override;
  bool processMsg(int type) override;
  // Completes a deferred acceptance outside message processing; a refusal
  // closes the connection through the callback.
  void finishDeferred();

  int chosen = 0;
  std::string user;
  bool deferred = false;
  std::vector<int> typesSeen;

 private:
  void complete();

  kxauth::SAuthProtoCallback* cb_;  // not owned
  TestAuthConfig config_;
};

class TestAuthProtoFactory : public kxauth::SAuthProtoFactory {
 public:
  kxauth::SAuthProto* create(kxauth::SAuthProtoCallback* cb) override;

  TestAuthConfig config;
  TestAuthProto* last = nullptr;  // not owned; owned by its connection
  int created = 0;
};

}  // namespace rfbtest
