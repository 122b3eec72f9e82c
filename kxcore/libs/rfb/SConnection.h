#pragma once

#include <cstdint>
#include <memory>

#include "plat/Point.h"
#include "rfb/Connection.h"
#include "rfb/SConnCallback.h"

namespace kxauth {
class SSession;
}

namespace rfb {

class SProto;
class SProtoFactory;
class Security;

// The server half of one RFB connection: the version handshake, the
// protocol object of the viewer's generation, the connection's states and
// the dispatch of incoming data by state. What the protocol objects read
// from the viewer becomes calls on the owner's SConnCallback.
class SConnection : public Connection {
 public:
  enum State {
    kCreated = 0,
    kVersion = 1,  // our version sent, waiting for the viewer's
    kSecurity = 2,
    kQuerying = 3,       // waiting for the owner's query-connect decision
    kAuthenticated = 4,  // waiting for ClientInit
    kInitialising = 5,   // waiting for the extensions
    kNormal = 6,
    kClosed = 7,
  };

  // cb: not owned; outlives the connection.
  explicit SConnection(SConnCallback* cb);
  ~SConnection() override;

  // Records the reason, tells the peer when the code asks for it (ignoring
  // any failure to write) and enters the closed state. Never throws; the
  // owner shuts the Io down and deletes the connection.
  void close(const ConnClose& reason) override;
  SProto* proto() override { return proto_.get(); }
  MsgWriter* writer() override;
  MsgWriter* protoWriter() override;
  void inStreamAttached() override;
  void outStreamAttached() override;
  void extensionsReady() override;
  Version highestVersion() override;

  virtual void setSession(kxauth::SSession* session);
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;
  virtual void initDone();

  // Sends our version; the owner calls it once the connection has its Io.
  void sendVersion();
  // For a connection restored from another process's hand-over record,
  // before its version exchange ended there: the protocol object of the
  // restored version, the security state and the phase's opening step.
  void resumeSecurity();
  // One step with the data that has arrived: true when a step completed,
  // false when more data is needed. Exceptions other than running out of
  // data leave it; the owner closes the connection with them.
  bool processMsg();

  void securityCompleted();
  void queryAccepted();
  void requery();
  void authSuccess();

  // What the protocol objects read from the viewer.
  void clientInit(bool shared);
  void setPixelFormat(const PixelFormat& pf);
  void setEncodings(int count, const int32_t* encodings, bool cursorFlag);
  void framebufferUpdateRequest(const Rect& r, bool incremental, bool withdraw);
  void keyEvent(uint32_t keysym, bool down);
  void pointerEvent(const plat::Point& p, int buttonMask, bool flag);

  // Output the viewer has not taken yet may grow to a few full frames at
  // its pixel format; above that the owner sends no update (the requests
  // wait and coalesce, as when the viewer has not asked), so that no call
  // of the event loop ever waits for this viewer's socket. True while above
  // the bound; when it stays above for the stream time-out the connection
  // closes, and outputAbandoned tells the owner to drop that output.
  bool outputBacklogged();
  int outputBound() const;
  int unsentOutput() const;
  bool outputAbandoned() const { return outputAbandoned_; }
  bool handleTimeout(plat::Timer* timer) override;

  Security* currentSecurity();
  kxauth::SSession* getSession() const { return session_.get(); }
  State getState() const { return state_; }
  bool isClosed() const { return state_ == kClosed; }
  SConnCallback* getSCallback() const { return scb; }

  // Installs p without deleting the previous protocol object, which is
  // returned (the caller owns it again).
  SProto* swapProto(SProto* p);

  // With a factory: inserts or replaces the entry for major; with null,
  // removes it. Returns the number of registered generations.
  static int registerProtoFactory(int major, SProtoFactory* factory);
  // Generations 3 and 4 (and the later ones as they are built).
  static void registerProtoFactories(bool withGeneration6);

  int currentEncoding = 0;
  int losslessEncoding = 0;
  int cursorEncoding = 0;
  bool pfSettled = false;

 private:
  bool readVersion();
  void chooseProto();

  std::unique_ptr<SProto> proto_;
  std::unique_ptr<kxauth::SSession> session_;
  State state_ = kCreated;
  SConnCallback* scb;  // not owned
  plat::Timer backlogTimer;
  bool outputAbandoned_ = false;
};

}  // namespace rfb
