/*
 * Plays the viewer in password and RA2 handshakes: it answers a DES challenge, and runs an RSA
 * exchange that ends in a pair of AES-EAX streams. keyExchange has to come first, since it fixes
 * the digest size and creates those streams; rekey then changes their keys, and plain returns to
 * unsealed traffic. The flag encrypted_ steers receiveBytes and sendBytes, with rawIn_ and rawOut_
 * holding sealed bytes between the connection and the ciphers.
 */
#include "SecTypeViewer.h"

#include "crypto/DesKeySchedule.h"
#include "crypto/RandomStream.h"
#include "crypto/Sha.h"
#include "rdr/MemInStream.h"

namespace rfbtest {

std::string classicResponse(const std::string& challenge, const std::string& password) {
  uint8_t key[8] = {};
  // A NUL inside the password ends it, as in a C string; the rest of the key stays zero.
  for (size_t i = 0; i < 8 && i < password.size() && password[i]; i++)
    key[i] = uint8_t(password[i]);
  // The schedule takes each key byte's bits in reverse, as RFB keys are.
  crypto::DesKeySchedule schedule;
  schedule.setEncryptKey(key);
  std::string out = challenge;
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  // The two halves are encrypted in place and independently, without chaining; the challenge must
  // hold at least 16 bytes.
  crypto::desCryptBlock(schedule, p, p);
  crypto::desCryptBlock(schedule, p + 8, p + 8);
  return out;
}

namespace {

std::string randomBytes(int n) {
  std::string s(size_t(n), '\0');
  crypto::RandomStream random;
  random.readFixed(s.data(), n);
  return s;
}

// These bytes serve both as message 2 and as input to the digests, so both sides hash exactly what
// travelled.
std::string publicForm(const crypto::RsaPublicKey& k) {
  rdr::MemOutStream os;
  k.write(os, false);
  return std::string(os.data(), size_t(os.length()));
}

}  // namespace

RfbTestClientRA2::RfbTestClientRA2(int fd, Wait wait, crypto::RsaPrivateKey* key)
    : RfbTestClient(fd, std::move(wait)), key_(key) {}

RfbTestClientRA2::~RfbTestClientRA2() = default;

// SHA-1 goes with 16-byte keys and SHA-256 with 32-byte ones. The order of a and b matters:
// swapping them is what gives each direction its own key and digest.
std::string RfbTestClientRA2::hash(const std::string& a, const std::string& b) const {
  crypto::Sha sha(keyBytes_ == 16 ? 160 : 256, true);
  sha.update(a.size(), a.data());
  sha.update(b.size(), b.data());
  std::string out(size_t(sha.digestLen()), '\0');
  sha.final(out.data(), out.size());
  return out;
}

// Each digest is cut to the key size: 16 of SHA-1's 20 bytes, or all 32 of SHA-256. The first call
// builds the streams; later ones put new keys into the same streams, so sealed bytes waiting in
// rawIn_ are kept.
void RfbTestClientRA2::setKeys(const std::string& serverRandom, const std::string& viewerRandom) {
  // The server's input key is H(server random, viewer random).
  const std::string outKey = hash(serverRandom, viewerRandom).substr(0, size_t(keyBytes_));
  const std::string inKey = hash(viewerRandom, serverRandom).substr(0, size_t(keyBytes_));
  const plat::MBuf<unsigned char> o(reinterpret_cast<const unsigned char*>(outKey.data()),
                                    keyBytes_, true);
  const plat::MBuf<unsigned char> i(reinterpret_cast<const unsigned char*>(inKey.data()),
                                    keyBytes_, true);
  if (!out_) {
    out_ = std::make_unique<crypto::AesEaxOutStream>(&rawOut_, o, 0);
    in_ = std::make_unique<crypto::AesEaxInStream>(&rawIn_, i, 0);
  } else {
    out_->setKey(o, nullptr);
    in_->setKey(i, nullptr);
  }
}

int RfbTestClientRA2::keyExchange(int keyBytes, const Options& options) {
  keyBytes_ = keyBytes;
  crypto::RsaPublicKey mine;
  mine.assign(*key_);
  const std::string myForm = options.keyForm.empty() ? publicForm(mine) : options.keyForm;
  if (options.randomBeforeKey) {
    // Messages 2 and 4 at once, the latter under a key we do not know yet.
    write(myForm + Bytes().u16(256).s + std::string(256, '\x42'));
  }
  // Message 1.
  std::string head = read(4);
  const uint32_t bits = uint32_t(uint8_t(head[0])) << 24 | uint32_t(uint8_t(head[1])) << 16 |
                        uint32_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
  // Rounds up to whole bytes, for two numbers of that size: 2048 bits give 256, so 512 more bytes
  // follow the 4-byte head.
  const size_t nb = (bits + 7) / 8;
  const std::string serverForm = head + read(2 * nb);
  {
    rdr::MemInStream in(serverForm.data(), int(serverForm.size()));
    if (!serverKey.read(in, false)) throw ClientError("incomplete server key");
  }
  // Message 2.
  if (!options.randomBeforeKey) write(myForm);
  // Message 3.
  const uint16_t len = u16();
  message3Length = len;
  // The length goes back in front because the decryption parses the block together with its
  // prefix.
  const std::string block = Bytes().u16(len).s + read(len);
  plat::MBuf<unsigned char> serverRandom;
  {
    rdr::MemInStream in(block.data(), int(block.size()));
    if (!key_->decryptLenient(in, serverRandom, keyBytes))
      throw ClientError("incomplete message 3");
  }
  const std::string sr(reinterpret_cast<const char*>(serverRandom.data()),
                       size_t(serverRandom.length()));
  // Message 4.
  const std::string vr = randomBytes(keyBytes);
  {
    rdr::MemOutStream os;
    serverKey.encrypt(os, keyBytes, vr.data());
    write(std::string(os.data(), size_t(os.length())));
  }
  // The streams must exist before the leftover bytes below are fed to them.
  setKeys(sr, vr);
  // Message 5 arrives sealed.
  std::string rest = takeBuffered();
  // Bytes read ahead along with message 3 are already sealed. They move to rawIn_ to be opened;
  // left in the plain buffer, they would be taken for the digest itself.
  if (!rest.empty()) {
    rdr::OutStream& w = rawIn_;
    w.writeBytes(rest.data(), int(rest.size()));
    w.flush();
  }
  encrypted_ = true;
  const std::string digest = read(keyBytes == 16 ? 20 : 32);
  // The server hashes its own key first, the viewer its own first in message 6. A mismatch means
  // the two sides saw different key bytes.
  if (digest != hash(serverForm, myForm)) throw ClientError("server key digest mismatch");
  // Message 6.
  write(options.swapDigestKeys ? hash(serverForm, myForm) : hash(myForm, serverForm));
  return int(bits);
}

// Both randoms still travel under the old keys. Anything left in the buffer was opened with those
// keys, so it must be empty before the switch.
void RfbTestClientRA2::rekey() {
  const std::string sr = read(size_t(keyBytes_));
  const std::string vr = randomBytes(keyBytes_);
  write(vr);
  if (!takeBuffered().empty()) throw ClientError("data under the old keys after a re-key");
  setKeys(sr, vr);
}

void RfbTestClientRA2::plain() {
  encrypted_ = false;
  // Bytes after the last sealed message are plain already.
  rdr::InStream& raw = rawIn_;
  // Drains the current buffer and whatever more is at hand into pending_, which receiveBytes hands
  // out before it turns to the connection again, so the byte order holds.
  while (raw.nUnread() > 0 || raw.check(false, 1)) {
    pending_.append(raw.getPtr(), size_t(raw.nUnread()));
    raw.advance(raw.nUnread());
  }
}

std::string RfbTestClientRA2::receiveBytes() {
  if (!encrypted_) {
    if (!pending_.empty()) {
      std::string out;
      out.swap(pending_);
      return out;
    }
    return RfbTestClient::receiveBytes();
  }
  // A close is only noted here, so that sealed messages that came in before it are still
  // delivered; the error is raised once nothing more can be opened.
  bool closed = false;
  try {
    std::string raw = RfbTestClient::receiveBytes();
    if (!raw.empty()) {
      rdr::OutStream& w = rawIn_;
      w.writeBytes(raw.data(), int(raw.size()));
      w.flush();
    }
  } catch (ClientError&) {
    closed = true;
  }
  rdr::InStream& in = *in_;
  // An incomplete sealed message yields an empty string, and its bytes wait in rawIn_ for the
  // rest.
  if (in.nUnread() == 0 && !in.check(false, 1)) {
    if (closed) throw ClientError("server closed the connection");
    return std::string();
  }
  std::string out(in.getPtr(), size_t(in.nUnread()));
  in.advance(in.nUnread());
  in.setCheckpoint();
  return out;
}

void RfbTestClientRA2::sendBytes(const std::string& bytes) {
  std::string raw = bytes;
  if (encrypted_) {
    out_->writeBytes(bytes.data(), int(bytes.size()));
    out_->flush();
    raw.assign(rawOut_.data() ? rawOut_.data() : "", size_t(rawOut_.length()));
    // The sealed bytes were copied out above; without the reset the next send would repeat them.
    rawOut_.reset();
  }
  if (!byteAtATime) {
    RfbTestClient::sendBytes(raw);
    return;
  }
  // The split comes after sealing, so the server meets every possible break inside a sealed
  // message.
  for (char b : raw) {
    RfbTestClient::sendBytes(std::string(1, b));
    waitFn()();
  }
}

}  // namespace rfbtest
