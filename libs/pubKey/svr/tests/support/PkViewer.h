#pragma once

// The viewer's side of authentication method 3 over the generation-5 test
// viewer: key queries, signature attempts with RSA and EC keys, the
// server's key lists and results. Written from the message layout, not
// from the server's reader.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RfbTestClientV5.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPrivateKey.h"
#include "pubKey/UserPublicKey.h"

namespace pubKeyTest {

// A viewer's private key and what the server sees of it.
class ViewerKey {
 public:
  // A fresh RSA key of bits (E = 65537), or EC key on a Weierstrass curve.
  static ViewerKey rsa(int bits);
  static ViewerKey ec(crypto::EcKey::Curve curve);
  // A P-256 key from the PEM text of openssl (SEC 1 or PKCS#8, unencrypted),
  // as certificate tools make them; ViewerKey with no key when it is not one.
  static ViewerKey ecP256FromPem(const std::string& pem);
  bool valid() const { return rsa_ || ec_; }

  bool isRsa() const { return rsa_ != nullptr; }
  // The public key in the form of a signature attempt.
  std::string publicWire() const;
  // The signature of data in the algorithm's wire encoding.
  std::string sign(int algorithm, const std::string& data) const;
  // The public key as the server's records hold it, with user.
  pubKey::UserPublicKey publicKey(const char* user) const;
  // The base64 SHA-256 identifier, as an authorized-keys line starts.
  std::string sha256IdBase64() const;
  std::string sha256Id() const;
  std::string spkiSha1Id() const;

 private:
  std::shared_ptr<crypto::RsaPrivateKey> rsa_;
  std::shared_ptr<crypto::EcKey> ec_;
};

// One key-identifier entry: kind 1 SHA-256, 2 SPKI SHA-1.
struct KeyEntry {
  int kind;
  std::string id;
  std::string user;
  bool operator==(const KeyEntry&) const = default;
};

class PkViewer {
 public:
  // client: not owned; outlives this; past the choice of method 3.
  explicit PkViewer(rfbtest::RfbTestClientV5& client);

  // What the viewer signs over on this connection: the session identifier
  // of the real suites' key schedule, the server's random of the test
  // suite.
  static std::string binding(rfbtest::RfbTestClientV5& client);

  // The bodies of message 24 (without the message type).
  static std::string queryBody(const std::vector<KeyEntry>& entries,
                               const std::optional<std::string>& user);
  static std::string attemptBody(int algorithm, const ViewerKey& key, const std::string& user,
                                 const std::string& binding);
  void sendBody(const std::string& body);
  void query(const std::vector<KeyEntry>& entries, const std::optional<std::string>& user);
  // A signature attempt signed over this connection's binding.
  void attempt(int algorithm, const ViewerKey& key, const std::string& user);
  void end();

  // The next message 24: a key list (rfbtest::ClientError for another).
  std::vector<KeyEntry> readKeyList();
  // The next message 24: a result, 1 or 0.
  int readResult();

 private:
  rfbtest::RfbTestClientV5& client_;  // not owned
};

}  // namespace pubKeyTest
