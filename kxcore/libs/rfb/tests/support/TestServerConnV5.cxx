#include "TestServerConnV5.h"

#include "rfbenc/encoderRegistry.h"

namespace rfbtest {

TestServerConnV5::TestServerConnV5(rfb::SCipherFactoryMgr* ciphers, TestAuth* auth,
                                   rfb::PixelBuffer* desktop)
    : TestServerConn(nullptr, desktop), ciphers_(ciphers), auth_(auth) {}

TestServerConnV5::~TestServerConnV5() = default;

rfb::SCipherFactoryMgr* TestServerConnV5::cipherFactory(rfb::SConnection&) {
  return ciphers_;
}

kxauth::SAuthProtoFactory* TestServerConnV5::authProtoFactory(rfb::SConnection&) {
  if (!auth_) return nullptr;
  auth_->created++;
  return &auth_->protoFactory;
}

bool TestServerConnV5::rekeyAfterAuth(rfb::SConnection&) {
  return rekey;
}

MemServerV5::MemServerV5(rfb::SecNums suites)
    : ciphers(suites.empty() ? rfb::SecNums{{RfbTestClientV5::kTestSuite}} : std::move(suites)),
      client(&io, [this] {
        (driven ? driven : conn.get())->drive();
        return ++waits < maxWaits;
      }) {
  rfb::registerEncoders();
  rfb::SConnection::registerProtoFactories(false);
  conn = std::make_unique<TestServerConnV5>(&ciphers, &auth);
}

MemServerV5::~MemServerV5() {
  conn->releaseIo();
  conn.reset();
}

}  // namespace rfbtest
