#pragma once

#include "io/MsgIpc.h"
#include "plat/String.h"
#include "score/UiCommsWriter.h"

namespace io {
class Io;
}

namespace score {

// What the UI channel asks of its server core.
class UiCommsCore {
 public:
  // Closes the viewer with those endpoints ("" matches every viewer).
  virtual void disconnectClient(const char* peerEndpoint, const char* myEndpoint) = 0;
  virtual void reload() = 0;
  // The UI locale changed (UiComms::getUiLocale).
  virtual void uiLocaleChanged() = 0;
  virtual void updateStatus() = 0;
  virtual void uiActivated() = 0;
  // reason: null for the default one.
  virtual void stop(const char* reason) = 0;

 protected:
  ~UiCommsCore() = default;
};

// The channel "Ui" to the per-user UI program: its commands reach the core,
// the writer's operations reach the program. Event-loop thread only.
class UiComms : private io::MsgIpc::Reader, private io::MsgIpc::Callback, public UiCommsWriter {
 public:
  // Told when the UI program's connection ends: the program closed it, it
  // broke, or close(true) was called. Not told for close(false).
  class ClosedCallback {
   public:
    virtual void uiClosed() = 0;

   protected:
    ~ClosedCallback() = default;
  };

  // core: not owned. "quit" is accepted only outside service mode (the mode
  // at construction counts).
  explicit UiComms(UiCommsCore* core);
  ~UiComms() override;
  UiComms(const UiComms&) = delete;
  UiComms& operator=(const UiComms&) = delete;

  // Takes over the UI program's connection, makes it non-blocking, starts
  // reading and announces the server program.
  void attach(io::Io* io);

  // The locale the UI last sent; empty until then.
  const char* getUiLocale() const { return uiLocale_.str(); }
  io::MsgIpc& channel() { return channel_; }
  // callback: not owned, or null to withdraw it.
  void setClosedCallback(ClosedCallback* callback) { closedCallback_ = callback; }

  // The program's file name without its folder and without a final ".exe"
  // in any letter case.
  static plat::String serverExeName(const char* path);

 private:
  using Step = bool (UiComms::*)();

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // io::MsgIpc::Callback
  void closed(io::MsgIpc* ipc) override;
  // Runs the installed body step until it waits or none is left.
  bool runSteps();
  bool readDisconnClient();
  bool readUiLocale();

  UiCommsCore* core_;  // not owned
  io::MsgIpc channel_;
  Step step_ = nullptr;
  rdr::InStream* in_ = nullptr;
  plat::String uiLocale_;
  ClosedCallback* closedCallback_ = nullptr;  // not owned
};

}  // namespace score
