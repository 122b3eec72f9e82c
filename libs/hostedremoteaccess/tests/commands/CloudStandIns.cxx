/*
 * Runs a small cloud on loopback: a bootstrap server, a directory server, and a configuration
 * package leading a client to them. The package names only the bootstrap address; the signed
 * document served there gives the directory's URL for each service. The constructor stops at the
 * first step that fails, leaving the reason in why_, and sets directory_ last. The free functions
 * at the end make the token and the reply used for joining.
 */
#include "CloudStandIns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CapsTestSupport.h"
#include "HostedServiceTestSupport.h"
#include "hostedremoteaccess/CapsClient.h"
#include "plat/Base64.h"
#include "plat/Time.h"

namespace capstest {
namespace {

namespace ht = hosted::testing;

std::string hex(const ht::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Swaps the two characters that differ in the URL alphabet and drops the padding: "a" encodes to
// "YQ==" and comes out as "YQ".
std::string base64url(const std::string& text) {
  char* e = plat::base64Encode(int(text.size()), text.data());
  std::string out(e);
  delete[] e;
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

}  // namespace

CloudStandIns::CloudStandIns() {
  if (!ht::LoopbackSigner::instance().ok()) {
    why_ = "openssl: " + ht::LoopbackSigner::instance().why();
    return;
  }
  ssltest::HttpsStandIn::Options b;
  b.address = "127.0.0.1";
  b.names = {b.address};
  bootstrap_ = ssltest::HttpsStandIn::start(b, why_);
  if (!bootstrap_) return;
  ssltest::HttpsStandIn::Options d;
  d.address = "127.0.0.1";
  d.names = {d.address};
  d.handler = kRouteHandler;
  auto directory = ssltest::HttpsStandIn::start(d, why_);
  if (!directory) return;

  ht::Content c;
  c.bootstrapUris = {bootstrap_->url("/bootstrap")};
  c.configCount = 1;
  c.discoveryUri = "";
  c.validFrom = plat::timeNow();
  // Copied before the service addresses are added, so the package made from c lacks them and a
  // client has to fetch this document.
  ht::Content served = c;
  for (int s = 0; s < hostedremoteaccess::kCapsServiceCount; s++)
    served.parameters.emplace_back(hostedremoteaccess::serviceKey(s), directory->url("/n1"));
  bootstrap_->setRoutes(
      R"({"GET /bootstrap/0": {"status": 200, "type": "application/vnd.kovalt.bed", "bodyHex": ")" +
      hex(ht::loopbackSignedDocument(served)) + "\"}}");
  // Two roots go in: one for the servers' TLS certificates, one for the signature on the served
  // document.
  ht::Bytes pkg = ht::cloudPackage(
      {ssltest::HttpsStandIn::rootPem(), ht::LoopbackSigner::instance().rootPem()},
      ht::unsignedDocument(c));
  package_.assign(pkg.begin(), pkg.end());
  directory_ = std::move(directory);
}

CloudStandIns::~CloudStandIns() = default;

bool CloudStandIns::writePackage(const std::string& dir) const {
  const std::string path = dir + "/CloudConfig.pkg";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, package_.data(), package_.size()) == ssize_t(package_.size());
  // The umask can narrow the mode given to open(), so it is set again. Putting ok last keeps both
  // this call and close() running after a short write.
  ok = fchmod(fd, 0644) == 0 && ok;
  return close(fd) == 0 && ok;
}

std::string teamToken(const std::string& team) {
  return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." +
         base64url(R"({"sub":")" + team + R"(","exp":4102444800})") + "." +
         base64url("not-checked-here");
}

// Without secrets the two secret fields are left out; the closing brace is added separately, so
// both forms are valid JSON.
std::string credentialsReply(const std::string& id, bool secrets) {
  return R"({"team": {"_id": "team-1", "name": "Team One"}, "serverId": ")" + id +
         R"(", "name": "host-a", "principalName": "principal-)" + id +
         R"(", "renewFrom": "2030-01-01T00:00:00Z")" +
         (secrets ? R"(, "serverSecret": "SECRET-new", "principalPassword": "SECRET-pw")" : "") +
         "}";
}

}  // namespace capstest
