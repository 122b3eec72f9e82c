// Real replies of Debian's coturn, started on loopback with FINGERPRINT on
// and long-term credentials: its errors parse valid with what they carry,
// its Binding success, which has no MESSAGE-INTEGRITY, parses invalid.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CoturnServer.h"
#include "LogCapture.h"
#include "Skip.h"
#include "StunTestSupport.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "plat/LogSrc.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;

plat::LogSrc turnTestLog("StunCoturnTest");

constexpr uint16_t kRealm = 0x0014;
constexpr uint16_t kNonce = 0x0015;
constexpr uint16_t kFingerprint = 0x8028;

// A client socket on 127.0.0.1; one request at a time, resent every 500 ms
// while no answer came (the machine may be busy), 10 s in all.
class Client {
 public:
  Client() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

  // The answer to the request with the transaction id of message, or "".
  std::string exchange(const io::IpInfo& server, const StunMessage& request,
                       const std::string& key) {
    hosted::StunWriter w;
    request.write(w, int(key.size()), key.data());
    for (int attempt = 0; attempt < 20; attempt++) {
      if (sendto(fd_, w.bytes(), size_t(w.length()), 0, server.sockAddr(),
                 socklen_t(server.length())) < 0)
        return "";
      pollfd p{fd_, POLLIN, 0};
      while (poll(&p, 1, 500) == 1) {
        char reply[1500];
        const ssize_t n = recv(fd_, reply, sizeof reply, 0);
        if (n >= 20 && memcmp(reply + 8, request.transactionId, 12) == 0)
          return std::string(reply, size_t(n));
      }
    }
    return "";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

StunMessage request(unsigned method, uint8_t seed) {
  StunMessage m;
  m.method = method;
  m.clazz = StunMessage::Request;
  for (int i = 0; i < 12; i++)
    m.transactionId[i] = uint8_t(seed * 13 + i);
  return m;
}

std::string text(const Attr& a) {
  return std::string(reinterpret_cast<const char*>(a.bytes), size_t(a.length));
}

// alice:secret, FINGERPRINT on every message.
hostedtest::CoturnOptions options() {
  hostedtest::CoturnOptions o;
  o.users = {{"alice", "secret"}};
  o.fingerprint = true;
  return o;
}

TEST(StunCoturnServer, ErrorsParseValidAndBindingSuccessInvalid) {
  hostedtest::CoturnServer turn(options());
  if (!turn.start()) ZEL_SKIP_MISSING() << "coturn: " << turn.why();
  Client client;
  ASSERT_NE(client.port(), 0);
  const std::string key = turn.longTermKey("alice", "secret");

  // Binding: a success response without MESSAGE-INTEGRITY is never valid.
  const std::string binding = client.exchange(turn.address(), request(hosted::kStunBinding, 1), "");
  ASSERT_FALSE(binding.empty()) << turn.log();
  EXPECT_TRUE(stuntest::fingerprintMatches(binding));
  {
    StunMessage m;
    EXPECT_FALSE(m.parse(int(binding.size()), binding.data(), 0, nullptr));
    EXPECT_FALSE(m.parse(int(binding.size()), binding.data(), int(key.size()), key.data()));
    EXPECT_EQ(m.method, hosted::kStunBinding);
    EXPECT_EQ(m.clazz, StunMessage::SuccessResponse);
    // coturn adds the classic MAPPED-ADDRESS (0x0001), comprehension-required.
    StunMessage::Expected mapped[] = {{Attr::kXorMappedAddress, false}, {0x0001, true}};
    ASSERT_TRUE(m.matchAttributes(mapped));
    EXPECT_EQ(mapped[0].found->address(), io::IpInfo("127.0.0.1", client.port()));
  }

  // Allocate without credentials: 401 with the realm and a nonce.
  StunMessage allocate = request(hosted::kStunAllocate, 2);
  allocate.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
  const std::string challenge = client.exchange(turn.address(), allocate, "");
  ASSERT_FALSE(challenge.empty()) << turn.log();
  EXPECT_TRUE(stuntest::fingerprintMatches(challenge));
  for (const std::string& k : {std::string(), key}) {
    SCOPED_TRACE(k.empty() ? "no key" : "a key");
    StunMessage m;
    ASSERT_TRUE(m.parse(int(challenge.size()), challenge.data(), int(k.size()), k.data()));
    EXPECT_EQ(m.method, hosted::kStunAllocate);
    EXPECT_EQ(m.clazz, StunMessage::ErrorResponse);
    StunMessage::Expected expected[] = {
        {Attr::kErrorCode, false}, {kRealm, false}, {kNonce, false}, {Attr::kSoftware, false}};
    ASSERT_TRUE(m.matchAttributes(expected));
    EXPECT_EQ(expected[0].found->code, 401);
    // REALM and NONCE are types the codec only records: their values are
    // looked at in the datagram.
    EXPECT_NE(challenge.find(stuntest::attribute(kRealm, "zel.test")), std::string::npos);
    EXPECT_EQ(text(*expected[3].found).compare(0, 6, "Coturn"), 0) << text(*expected[3].found);
    EXPECT_EQ(m.attributes.back().type, kFingerprint);
  }

  // MESSAGE-INTEGRITY without the realm and nonce it needs: 400.
  const std::string user = "alice";
  StunMessage partial = request(hosted::kStunAllocate, 3);
  partial.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
  partial.attributes.append(Attr::ofBytes(Attr::kUsername, user.data(), int(user.size())));
  partial.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  const std::string bad = client.exchange(turn.address(), partial, key);
  ASSERT_FALSE(bad.empty()) << turn.log();
  EXPECT_TRUE(stuntest::fingerprintMatches(bad));
  StunMessage m;
  ASSERT_TRUE(m.parse(int(bad.size()), bad.data(), 0, nullptr));
  EXPECT_EQ(m.clazz, StunMessage::ErrorResponse);
  StunMessage::Expected expected[] = {{Attr::kErrorCode, false}, {Attr::kSoftware, false}};
  ASSERT_TRUE(m.matchAttributes(expected));
  EXPECT_EQ(expected[0].found->code, 400);
  EXPECT_EQ(m.attributes.back().type, kFingerprint);
  plattest::LogCapture log({"StunCoturnTest"});
  EXPECT_TRUE(m.logErrorResponse(turnTestLog));
  EXPECT_TRUE(log.has("StunCoturnTest: Received Allocate error (code=400)")) << log.all();
}

}  // namespace
