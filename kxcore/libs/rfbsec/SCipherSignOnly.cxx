/*
 * Runs a suite in which the server proves its identity with an RSA signature and no secret is
 * agreed. startExchange collects the bytes to sign and asks the key source for the private key.
 * keyReady, called inside that request or later, sends the public key and the signature in one
 * SecExchange message and finishes the exchange. waiting_ tells whether a request is still open
 * and must be cancelled.
 */
#include "rfbsec/SCipherSignOnly.h"

#include <cstring>

#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyMissing.h"
#include "crypto/RsaPublicKey.h"
#include "io/Io.h"
#include "plat/Exception.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"

namespace rfbsec {

namespace {

constexpr int kSecExchange = 23;

void wipe(rdr::MemOutStream& os) {
  if (os.length() > 0) plat::secureZero(os.data(), size_t(os.length()));
}

}  // namespace

SCipherSignOnly::SCipherSignOnly(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                                 crypto::RsaPrivateKeyGetter* keySource)
    : SCipher(suite, conn, verifier), keySource_(keySource) {
  toBeSigned_.setSecure(true);
}

// An open request holds a pointer to this object, so it is withdrawn before the object goes away.
SCipherSignOnly::~SCipherSignOnly() {
  if (keySource_ && waiting_) keySource_->cancel(this);
}

void SCipherSignOnly::startExchange(std::span<const uint8_t> peerRandom,
                                    std::span<const uint8_t> ownRandom,
                                    const rfb::PskHintList& hints,
                                    std::span<const uint8_t> transcript) {
  SCipher::startExchange(peerRandom, ownRandom, hints, transcript);
  io::Io* io = connection().getIo();
  // Without an Io the endpoint is empty text, which is still signed as a length of 0.
  plat::String endpoint = io ? io->myEndpoint() : plat::String("");
  const char* text = endpoint.get() ? endpoint.get() : "";
  const size_t textLen = std::strlen(text);
  rdr::MemOutStream os;
  os.writeBytes(peerRandom.data(), int(peerRandom.size()));
  os.writeBytes(ownRandom.data(), int(ownRandom.size()));
  os.writeBytes(transcript.data(), int(transcript.size()));
  // The length goes before the text: an endpoint of 9 characters adds 4 + 9 = 13 bytes.
  os.writeU32(uint32_t(textLen));
  os.writeBytes(text, int(textLen));
  toBeSigned_.assign(reinterpret_cast<const uint8_t*>(os.data()), os.length());
  wipe(os);
  if (!keySource_) throw crypto::RsaPrivateKeyMissing();
  // Set before the request, because keyReady may run inside it and clear the flag; set afterwards,
  // it would stay true with nothing pending.
  waiting_ = true;
  // May answer at once, inside the call.
  keySource_->getPrivateKey(this);
}

void SCipherSignOnly::keyReady(crypto::RsaPrivateKey& key) {
  try {
    // The request is answered, so even if a later step throws, the destructor does not cancel it.
    waiting_ = false;
    rdr::MemOutStream os;
    {
      crypto::RsaPublicKey pub;
      pub.assign(key);
      pub.write(os, true);
    }
    // The shared secret is empty and the public key serves as the transcript. This must happen
    // before signPss, while os holds the public key alone.
    cipherCore.establishSharedSecret(
        {},
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(os.data()), size_t(os.length())));
    key.signPss(os, toBeSigned_.length(), toBeSigned_.data(), 256);
    toBeSigned_.clear();
    rfb::SMsgWriter* w = writer();
    if (!w) throw plat::Exception("no writer for the SecExchange message");
    rdr::OutStream* out = w->startMsg(kSecExchange);
    // Sends the whole of os, the public key followed by the signature.
    out->writeBytes(os.data(), os.length());
    wipe(os);
    w->endMsg(true);
    keySource_ = nullptr;
    finishExchange();
  } catch (plat::Exception& e) {
    // The connection decides whether the exception travels on to whoever delivered the key or ends
    // here.
    if (connection().closeOnException(e)) throw;
  }
}

void SCipherSignOnly::unserialize(rdr::InStream& is) {
  SCipher::unserialize(is);
  // A restored connection is past its exchange, so a request still open is withdrawn and the
  // source forgotten.
  if (keySource_ && waiting_) keySource_->cancel(this);
  keySource_ = nullptr;
  waiting_ = false;
}

SCipherSignOnlyFactory::SCipherSignOnlyFactory(SCipherFactoryMgr* m,
                                               crypto::RsaPrivateKeyGetter* keys,
                                               rfb::SecVerifier* v)
    : SCipherFactory(m, 0x0101, 0), verifier(v), keySource(keys) {}

std::unique_ptr<rfb::SCipher> SCipherSignOnlyFactory::create(uint32_t suite,
                                                             rfb::SConnection& conn) {
  return std::make_unique<SCipherSignOnly>(suite, conn, verifier, keySource);
}

}  // namespace rfbsec
