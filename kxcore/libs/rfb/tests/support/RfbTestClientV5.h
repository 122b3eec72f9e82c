#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "TestCipher.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/TaggedInStream.h"
#include "crypto/TaggedOutStream.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/CipherCore.h"

namespace rfbtest {

class MemIo;

// A viewer's cipher-suite offer (message 21).
struct V5Offer {
  std::vector<uint16_t> suites = {0x0202};
  bool viewerOrder = true;
  // The parameter records as they travel: u16 count, then each record.
  std::string params = std::string(2, '\0');
};

// A viewer of generation 5 for the test cipher suite and the methods:
// offers suites (message 21), runs the test key exchange (23), confirms
// the keys and answers renegotiations (22), runs the method negotiation
// (6, 7, 24) and ClientInit. Once the keys are set everything it sends and
// receives goes through HMAC-SHA-256 records as the test cipher expects.
// Works over a socket (the base's descriptor) or over a MemIo.
class RfbTestClientV5 : public RfbTestClient {
 public:
  static constexpr uint16_t kTestSuite = 0x0202;
  // The user-name and password method, and the password the test verifier
  // takes by default.
  static constexpr int kUserPasswd = 1;
  static constexpr const char* kTestPassword = "secret";
  static constexpr size_t kCredentialField = 256;

  // fd: not owned.
  RfbTestClientV5(int fd, Wait wait);
  // io: not owned; the server side of the MemIo; wait runs the server.
  RfbTestClientV5(MemIo* io, Wait wait);
  ~RfbTestClientV5() override;

  // After a connection transfer the server reads from another MemIo.
  void setMemIo(MemIo* io) { memIo_ = io; }

  using Offer = V5Offer;
  // One parameter record: u8 name length and name, u16 length and data,
  // u16 count and suites.
  static std::string paramRecord(const std::string& name, const std::string& data,
                                 const std::vector<uint16_t>& suites);

  // Reads "RFB 005.000\n", answers 5.0 and switches to framed messages.
  void versionHandshake();
  void sendOffer(const Offer& offer);
  // The server's message 21: its random and the chosen suite.
  uint16_t readChoice();
  // Message 23 of the test suite.
  void sendExchange(const std::string& text);
  // The server's key establishment and digest, then our switch and, with
  // sendDigest, our digest (wrong on purpose with corruptDigest).
  void confirmKeys(bool sendDigest = true, bool corruptDigest = false);

  struct Method {
    int number;
    std::string data;
  };
  // Message 6; pending is its first byte.
  std::vector<Method> readMethodOffer(bool* pending = nullptr);
  void chooseMethod(int method);
  // Message 24 of a test method: u8 length and the text.
  void sendMethodExchange(const std::string& text);
  // Message 24 of method 1: the user name and the password, each in a
  // 256-byte field ended by NUL.
  void sendUserPasswd(const std::string& user, const std::string& password);
  // One such field; without terminate it is filled up with 'x' and has no NUL.
  static std::string credentialField(const std::string& text, bool terminate = true);
  // Waits for the empty method list that ends authentication, answering
  // key messages on the way.
  void readAuthDone();
  ServerInit clientInit(bool shared);
  // Version, suite, keys and the method: the road up to ClientInit.
  // Version, suite and keys: the first method offer.
  std::vector<Method> authenticateUpToOffer(const Offer& offer = Offer());
  // Method 1 sends the user name and password, a test method the user as
  // its text.
  void authenticate(const Offer& offer = Offer(), int method = kUserPasswd,
                    const std::string& user = "viewer",
                    const std::string& password = kTestPassword);
  // The whole road to ServerInit with the test suite and a method.
  ServerInit connect(const Offer& offer = Offer(), int method = kUserPasswd,
                     const std::string& user = "viewer",
                     const std::string& password = kTestPassword);

  // The real suites: with realSuites the viewer runs, for the chosen
  // suite, the RA4 exchange (messages 1 to 4 of message 23, the premaster
  // and transcript) or checks the SignOnly signature, and its records are
  // AES-GCM, AES-GCM-128 or HMAC-SHA1 as the suite and level say (none for
  // SignOnly), each written here from the wire formats.
  bool realSuites = false;
  // The viewer's RSA key for RA4; not owned.
  crypto::RsaPrivateKey* viewerKey = nullptr;
  // The RA4-PSK keys: the viewer's own and the one it expects the server
  // to hold.
  std::string ownPsk, serverPsk;
  // Test faults: the nonce sent is this long (0: the suite's length).
  int nonceBytesSent = 0;
  // What the exchange showed of the server: its RSA key bits, the bytes of
  // its message 1 (RA4) or its SignOnly message, whether the SignOnly
  // signature held.
  int serverKeyBits = 0;
  std::string serverExchangeMsg;
  bool signatureVerified = false;
  // The local endpoint text the SignOnly signature is expected to cover.
  std::string serverEndpoint;
  // Record faults: the next write under records has one byte of its last
  // record's tag flipped; lastRecords holds what the last such write sent,
  // for a replay.
  bool corruptNextRecord = false;
  std::string lastRecords;
  // When set, writes under records collect here instead of being sent.
  std::vector<std::string>* heldRecords = nullptr;
  void sendRaw(const std::string& bytes) { rawSend(bytes); }
  // The SecExchange part of the road for the chosen suite.
  void runRealExchange();
  void exchangeRA4();
  void exchangeSignOnly();
  // A hint record naming the PSK pair (viewer's first), for the offer.
  std::string pskHintParams(const std::vector<uint16_t>& suites) const;
  // Record class of the chosen suite (bits 0-2).
  int recordClass() const { return chosenSuite & 7; }

  // Asks the server for new keys (message 22 with a fresh cookie).
  void requestRekey();
  // An encryption change to the same level (the keys stay) and its digest.
  void sendLevelChange(int level);
  // Handles one message 22 from the server (msg with its type).
  void handleKeyMsg(const std::string& msg);
  // The next message that is not a key message, answering key messages.
  std::string readMsgAnsweringKeys();

  // The generation spoken: 5, or 6 for the client of generation 6.
  int protocolMajor = 5;
  // Every write above this size reaches the server in two pieces, the
  // server running after each (0: whole writes).
  size_t splitAt = 0;
  // Every write reaches the server one byte at a time.
  bool byteAtATime = false;
  // The longest single write to the server so far.
  size_t largestWrite = 0;

  uint16_t chosenSuite = 0;
  int inSwitches = 0;
  int outSwitches = 0;
  int rekeyState = 2;
  bool keysConfirmed = false;
  // Renegotiations the server asked for.
  int serverRekeyRequests = 0;
  // The client side of the key schedule; set up by readChoice. Only its
  // derivations run here: the messages are this viewer's own.
  std::unique_ptr<rfb::CipherCore> core;

  // Our digest message for the current outgoing keys.
  void sendDigest(bool corrupt = false);

 protected:
  std::string receiveBytes() override;
  void sendBytes(const std::string& bytes) override;

 private:
  std::string rawReceive();
  void rawSend(const std::string& bytes);
  void switchIn();
  void switchOut();
  void expectDigest();
  // The server's digest message after its type, checked by the core.
  void checkServerDigest(const std::string& body);
  std::string readServerDigest();
  void sendSwitchAndDigest(const uint8_t* cookie, bool withDigest = true,
                           bool corruptDigest = false);
  void newOwnCookie();

  MemIo* memIo_ = nullptr;  // not owned
  std::string clientRandom_;
  std::string serverRandom_;
  std::string negotiationTranscript_;
  int serverMajor_ = 0;        // the version the server offered (0: not read)
  std::string offeredSuites_;  // u16 count and ids as sent
  bool viewerOrder_ = true;
  std::string params_;
  rdr::MemIoStream rawIn_{nullptr, -1};
  rdr::MemOutStream rawOut_;
  // The server's encryption change (message 22 subtype 1).
  void handleLevelChange(unsigned level);
  // New record streams for the keys now in the core.
  std::unique_ptr<crypto::TaggedInStream> makeInRecords(unsigned level);
  std::unique_ptr<crypto::TaggedOutStream> makeOutRecords(unsigned level);
  std::unique_ptr<crypto::TaggedInStream> in_;
  std::unique_ptr<crypto::TaggedOutStream> out_;
  class CoreCallback : public rfb::CipherCoreCallback {
   public:
    void checkIncomingLevel(unsigned) override {}
    rfb::SMsgWriter* writer() override { return nullptr; }
  } coreCallback_;
  uint8_t outDigest_[rfb::CipherCore::kDigestBytes] = {};
};

}  // namespace rfbtest
