#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kxauth/SAuthProto.h"
#include "kxauth/SAuthProtoCallback.h"
#include "rdr/InStreamV4.h"
#include "rfb/PskHint.h"
#include "rfb/SCipher.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/SecVerifierCallback.h"

namespace rfb {

class SCipherFactoryMgr;

// What generations 5 and 6 share: framed input and its step machine, the
// cipher-suite negotiation (message 21), the key exchange and key
// confirmation, the hand-over to the method negotiation, the dispatch of
// the messages after authentication, close and connection transfer.
class SProtoV5Up : public SProto, public SecVerifierCallback, public kxauth::SAuthProtoCallback {
 public:
  // The security phase; the names are the phase names of
  // "invalid %s%s message type %d".
  enum SecState {
    SecInit = 0,               // waiting for the viewer's suite offer
    SecExchange = 1,           // suite chosen, key exchange running
    SecSetKeys = 2,            // keys set, waiting for the viewer's key confirmation
    AuthProto = 3,             // method negotiation running
    AuthWaitingKeyExDone = 4,  // authenticated; a key exchange must end first
    AuthSetKeys = 5,           // authenticated; keys being renewed
    AuthCompleted = 6,         // done once the message being read is complete
    PostAuth = 7,
  };

  // conn: not owned; owns this object. writer: owned. Takes the cipher and
  // authentication factories from the connection's callback (which must
  // exist and give a cipher factory); raises "bad protocol version" unless
  // the connection speaks minor version 0.
  SProtoV5Up(SConnection& conn, SMsgWriter* writer);
  ~SProtoV5Up() override;

  // Proto / SProto
  bool supportsSync() override { return true; }
  bool processMsg() override;
  void authenticated() override;
  void writeFailure(const ConnClose& reason) override;
  Security* securityObject() override { return cipher.get(); }
  SMsgWriter* writer() override { return writer_.get(); }
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  void securityDone() override;
  bool setStateFn(Step step) override { return storeStep(step); }

  // The step machine.
  virtual bool storeStep(Step step);
  virtual bool runSteps();
  // Between messages.
  virtual bool isIdle();
  // The end-of-message step.
  virtual bool endMessage();
  // Message types only a later generation knows (tried in PostAuth before
  // the classic readers); true when it chose a reader.
  virtual bool readExtraMsg();

  // SecVerifierCallback: starts authentication and resumes reading.
  void verified() override;

  // kxauth::SAuthProtoCallback
  rdr::InStream* inStream() override { return is; }
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  std::span<const uint8_t> channelData() override;
  const io::IoFlags& connProperties() override;
  io::Io* io() override;
  void suspendMsgs(bool suspend) override;
  void authenticated(kxauth::SSession* session) override;
  void close(const ConnClose& reason) override;
  bool closeOnException(const plat::Exception& e) override;

  int securityState() const { return secState; }
  SCipher* currentCipher() const { return cipher.get(); }

 protected:
  // Steps.
  bool frameStart();
  bool readMsgType();
  bool readCipherSuites();
  bool readOfferedSuite();
  bool readOfferOrder();
  bool readPskHints();
  void chooseCipherSuite();
  bool readExchange();
  bool readKeyConfirmation();
  bool readRekey();
  bool rekeyDone();
  bool readAuthMsg();
  bool readInitMsg();
  // The steps while reading is suspended for an asynchronous peer
  // verification, and after a connection arrived in the middle of a
  // message. Only viewer input reaches them, so they refuse it.
  bool refuseWhileVerifying();
  bool refuseAfterTransfer();

  void startAuth();

  // Deleted last to first: authProto, cipher, then the writer.
  std::unique_ptr<SMsgWriter> writer_;
  std::unique_ptr<SCipher> cipher;
  SCipherFactoryMgr* cipherFactory;  // not owned; outlives this
  std::unique_ptr<kxauth::SAuthProto> authProto;
  int secState = SecInit;

  // The viewer's offer while it is read.
  plat::MBuf<uint8_t> clientRandom;  // secure
  rfb::SecNums offered;
  int offeredLeft = 0;
  bool viewerOrder = false;
  PskHintList hints;

  rdr::InStreamV4 framed;
  Step step_ = nullptr;
  Step startStep;
  Step endStep;
};

}  // namespace rfb
