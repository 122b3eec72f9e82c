#pragma once

#include <memory>

#include "MemIo.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConn.h"
#include "io/FdSelectManager.h"

namespace rfbtest {

// The test owner of a server connection of generations 5 and 6: its
// callback hands out the test cipher suites and the real authentication
// engine over the test setup.
class TestServerConnV5 : public TestServerConn {
 public:
  // ciphers, auth: not owned; outlive this; may be null.
  TestServerConnV5(rfb::SCipherFactoryMgr* ciphers, TestAuth* auth,
                   rfb::PixelBuffer* desktop = nullptr);
  ~TestServerConnV5() override;

  rfb::SCipherFactoryMgr* cipherFactory(rfb::SConnection& conn) override;
  kxauth::SAuthProtoFactory* authProtoFactory(rfb::SConnection& conn) override;
  bool rekeyAfterAuth(rfb::SConnection& conn) override;

  // Renew the keys once authentication succeeded.
  bool rekey = false;

 private:
  rfb::SCipherFactoryMgr* ciphers_;  // not owned
  TestAuth* auth_;                   // not owned
};

// A generation-5 server connection over memory with its viewer: the
// client's waits run the server.
struct MemServerV5 {
  explicit MemServerV5(rfb::SecNums suites = rfb::SecNums());
  ~MemServerV5();
  // Sends our version.
  void start() { conn->attach(&io); }

  io::FdSelectManager loop{true};  // timers; before the connection
  TestCipherFactoryMgr ciphers;
  TestAuth auth;
  MemIo io;
  std::unique_ptr<TestServerConnV5> conn;
  // The connection the client's waits drive; conn when null (a test that
  // transfers the connection points it at the new one).
  TestServerConn* driven = nullptr;
  int waits = 0;
  // Gives up after this many passes without the data the client waits for.
  int maxWaits = 1000;
  RfbTestClientV5 client;
};

}  // namespace rfbtest
