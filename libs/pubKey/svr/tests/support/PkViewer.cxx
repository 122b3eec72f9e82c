/*
 * Builds the viewer's messages for public-key authentication and takes the server's answers apart.
 * A body starts with a tag byte: 1 for a key query, 2 for a signature attempt, 3 for the end;
 * sendBody puts the message type before it. An attempt signs the connection's binding together
 * with the user name, so the handshake has to be far enough along for the binding to exist. The
 * static body builders send nothing, which lets a test alter a body or sign over another binding
 * before it calls sendBody. The readers throw when the answer carries another tag than the one
 * expected.
 */
#include "PkViewer.h"

#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Base64.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/MBuf.h"
#include "pubKey/KeyId.h"
#include "pubKey/SignedData.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace pubKeyTest {

namespace {

constexpr unsigned kMethodData = 24;

std::string bytesOf(rdr::MemOutStream& out) {
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

std::string str(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

// The length is a single byte, so text may have at most 255 bytes; 256 would be announced as 0.
void put8(std::string& out, const std::string& text) {
  out += char(text.size());
  out += text;
}

}  // namespace

ViewerKey ViewerKey::rsa(int bits) {
  // generate takes no size, so the size goes through this process-wide parameter, which is unset
  // again below. Keys of different sizes must therefore not be made at the same time.
  plat::Configuration::global()->setParam("RsaModulusBits", std::to_string(bits).c_str(),
                                          plat::kPriorityPreference);
  ViewerKey k;
  k.rsa_ = std::make_shared<crypto::RsaPrivateKey>();
  // generate wants a listener, but nothing here waits for it: the key must be complete when the
  // call returns, because ready ends with this function.
  struct Ready : crypto::RsaPrivateKeyReady {
    void keyReady(crypto::RsaPrivateKey&) override {}
  } ready;
  k.rsa_->generate(&ready, false);
  if (plat::ConfigParameter* p = plat::Configuration::global()->findParam("RsaModulusBits"))
    p->unset(plat::kPriorityPreference, true);
  return k;
}

ViewerKey ViewerKey::ec(crypto::EcKey::Curve curve) {
  ViewerKey k;
  k.ec_ = std::make_shared<crypto::EcKey>(curve);
  k.ec_->generate();
  return k;
}

// Collects the base64 lines of the first PEM block, finds the private number in the decoded bytes
// and hands it to EcKey in the key's own record form. Each failure returns k without a key, so
// callers check valid().
ViewerKey ViewerKey::ecP256FromPem(const std::string& pem) {
  ViewerKey k;
  std::string body;
  bool inside = false;
  for (size_t at = 0; at < pem.size();) {
    size_t end = pem.find('\n', at);
    // A last line without a newline ends at the text's end; at then passes the size and the loop
    // stops.
    if (end == std::string::npos) end = pem.size();
    const std::string line = pem.substr(at, end - at);
    at = end + 1;
    if (line.rfind("-----BEGIN", 0) == 0)
      inside = true;
    else if (line.rfind("-----END", 0) == 0)
      break;
    else if (inside)
      body += line;
  }
  plat::MBuf<unsigned char> der;
  if (body.empty() || !plat::base64Decode(body.c_str(), der)) return k;
  // ECPrivateKey: version 1, then the 32-byte private number.
  const std::string bytes = str(der);
  // In DER, 02 01 01 is the integer 1 and 04 20 opens an octet string of 32 bytes. Searching for
  // it instead of parsing serves both forms, since PKCS#8 wraps the same structure in an outer
  // one.
  const std::string marker("\x02\x01\x01\x04\x20", 5);
  const size_t at = bytes.find(marker);
  // All 32 bytes must be there: with the marker at 2, the data needs at least 2 + 5 + 32 = 39
  // bytes.
  if (at == std::string::npos || at + marker.size() + 32 > bytes.size()) return k;
  // The record is a u16 length, 0x0020 = 32, and the number. The explicit 2 keeps the leading zero
  // byte, which would otherwise end the literal.
  const std::string record = std::string("\x00\x20", 2) + bytes.substr(at + marker.size(), 32);
  auto ec = std::make_shared<crypto::EcKey>(crypto::EcKey::P256);
  rdr::MemInStream in(record.data(), int(record.size()));
  if (!ec->readPrivate(in)) return k;
  k.ec_ = ec;
  return k;
}

// Needs a valid key: without an RSA key the EC key is used unchecked.
std::string ViewerKey::publicWire() const {
  rdr::MemOutStream out;
  if (rsa_) {
    crypto::RsaPublicKey pub;
    pub.assign(*rsa_);
    pub.write(out, true);
  } else {
    ec_->writePublic(out);
  }
  return bytesOf(out);
}

// For RSA, 1 selects PSS, 3 PKCS#1 with a 160-bit hash, and other numbers PKCS#1 with 256 bits. An
// EC key ignores the number, so a test can announce an algorithm that does not fit the key.
std::string ViewerKey::sign(int algorithm, const std::string& data) const {
  rdr::MemOutStream out;
  if (rsa_) {
    if (algorithm == 1)
      rsa_->signPss(out, int(data.size()), data.data(), 256);
    else
      rsa_->signPkcs1(out, int(data.size()), data.data(), algorithm == 3 ? 160 : 256);
    // The block's u16 length does not travel: the modulus gives it.
    return bytesOf(out).substr(2);
  }
  ec_->sign(out, int(data.size()), data.data(), 256);
  return bytesOf(out);
}

pubKey::UserPublicKey ViewerKey::publicKey(const char* user) const {
  pubKey::UserPublicKey k;
  k.user = plat::String(user);
  if (rsa_) {
    auto* pub = new crypto::RsaPublicKey;
    pub->assign(*rsa_);
    k.rsaKey = plat::SharedPtr<crypto::RsaPublicKey>(pub);
  } else {
    // The new key must be on the same curve before the public half is copied into it.
    auto* pub = new crypto::EcKey(ec_->curve());
    ec_->copyPublicKey(pub);
    k.ecKey = plat::SharedPtr<crypto::EcKey>(pub);
  }
  return k;
}

// The identifier is computed from the key alone, so the user can stay empty.
std::string ViewerKey::sha256Id() const {
  pubKey::UserPublicKey k = publicKey("");
  return str(rsa_ ? pubKey::sha256KeyId(*k.rsaKey) : pubKey::sha256KeyId(*k.ecKey));
}

std::string ViewerKey::spkiSha1Id() const {
  pubKey::UserPublicKey k = publicKey("");
  return str(rsa_ ? pubKey::spkiSha1KeyId(*k.rsaKey) : pubKey::spkiSha1KeyId(*k.ecKey));
}

std::string ViewerKey::sha256IdBase64() const {
  const std::string id = sha256Id();
  char* text = plat::base64Encode(int(id.size()), id.data());
  std::string s(text);
  // The encoder returns an array the caller must free; s holds a copy by then.
  delete[] text;
  return s;
}

PkViewer::PkViewer(rfbtest::RfbTestClientV5& client) : client_(client) {}

std::string PkViewer::binding(rfbtest::RfbTestClientV5& client) {
  const plat::MBuf<uint8_t>& b =
      client.realSuites ? client.core->sessionId : client.core->peerCookie;
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

// One entry with a 32-byte identifier and user "bob", without a final user, takes 1 + 2 + 1 + 33 +
// 4 + 1 = 42 bytes.
std::string PkViewer::queryBody(const std::vector<KeyEntry>& entries,
                                const std::optional<std::string>& user) {
  std::string body = rfbtest::Bytes().u8(1).u16(uint16_t(entries.size())).s;
  for (const KeyEntry& e : entries) {
    body += char(e.kind);
    put8(body, e.id);
    put8(body, e.user);
  }
  // The flag keeps no user apart from an empty one: "" is sent as 1 and a zero length.
  body += char(user ? 1 : 0);
  if (user) put8(body, *user);
  return body;
}

std::string PkViewer::attemptBody(int algorithm, const ViewerKey& key, const std::string& user,
                                  const std::string& binding) {
  plat::MBuf<unsigned char> b;
  b.assign(reinterpret_cast<const unsigned char*>(binding.data()), int(binding.size()));
  // The same user is signed here and sent below; the server can rebuild the signed data from the
  // message and its own binding.
  const std::string data = str(pubKey::makeSignedData(b, user.c_str()));
  std::string body = rfbtest::Bytes().u8(2).u8(uint8_t(algorithm)).s;
  body += key.publicWire();
  put8(body, user);
  body += key.sign(algorithm, data);
  return body;
}

void PkViewer::sendBody(const std::string& body) {
  client_.sendMsg(rfbtest::Bytes().u16(kMethodData).raw(body).s);
}

void PkViewer::query(const std::vector<KeyEntry>& entries, const std::optional<std::string>& user) {
  sendBody(queryBody(entries, user));
}

void PkViewer::attempt(int algorithm, const ViewerKey& key, const std::string& user) {
  sendBody(attemptBody(algorithm, key, user, binding(client_)));
}

void PkViewer::end() {
  sendBody(std::string(1, '\3'));
}

std::vector<KeyEntry> PkViewer::readKeyList() {
  const std::string msg = client_.readMsgAnsweringKeys();
  rfbtest::MsgFields f(msg);
  f.expectType(kMethodData);
  if (f.u8() != 1) throw rfbtest::ClientError("not a key list");
  std::vector<KeyEntry> out;
  // A count of 0 gives an empty list. Bytes left after the last entry are an error, caught by
  // expectEnd.
  for (unsigned n = f.u16(); n > 0; n--) {
    KeyEntry e;
    e.kind = int(f.u8());
    e.id = f.bytes(f.u8());
    e.user = f.bytes(f.u8());
    out.push_back(e);
  }
  f.expectEnd();
  return out;
}

int PkViewer::readResult() {
  const std::string msg = client_.readMsgAnsweringKeys();
  rfbtest::MsgFields f(msg);
  f.expectType(kMethodData);
  if (f.u8() != 2) throw rfbtest::ClientError("not a result");
  const int r = int(f.u8());
  f.expectEnd();
  return r;
}

}  // namespace pubKeyTest
