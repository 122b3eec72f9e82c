#pragma once

// Display modes through RandR: extra modes named "..._zel" for the sizes of
// the RandR parameter and for sizes asked for, and resizing the screen to
// one of them. AgentDisplayMode carries the requests over the agent
// channel.

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "agent/AgentProtocol.h"
#include "io/MsgIpc.h"
#include "plat/ParameterChangedCallback.h"

namespace plat {
class StringParameter;
}

namespace agentx11 {

class DisplayMode : private plat::ParameterChangedCallback {
 public:
  class Callback {
   public:
    virtual void modesUpdated() = 0;

   protected:
    ~Callback() = default;
  };

  // dpy, callback: not owned, outlive this. Checks RandR (logged).
  DisplayMode(Display* dpy, Window root, Callback* callback);
  ~DisplayMode() override;
  DisplayMode(const DisplayMode&) = delete;
  DisplayMode& operator=(const DisplayMode&) = delete;

  bool usable() const { return usable_; }
  // Resizes the screen to width x height, creating a mode when none has
  // that size. Sizes outside the screen's RandR range are refused: the
  // screen stays as it is. False when nothing was set.
  bool setDisplayMode(int width, int height);
  // The "_zel" modes: those of the RandR parameter and, with a width above
  // 0, one of width x height; unused others are deleted.
  void updateModes(int width = 0, int height = 0);

  static plat::StringParameter& randrParam();  // "RandR"

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  Display* dpy_;  // not owned
  Window root_;
  Callback* callback_;  // not owned
  bool usable_;
};

// The display-mode side of the agent channel: "setDisplayMode" in,
// "displayModesSupported" at construction, "displayModesUpdated" once.
class AgentDisplayMode : private DisplayMode::Callback, private io::MsgIpc::Reader {
 public:
  class Desktop {
   public:
    // A request left the screen's size as it was: the server, which shows
    // a placeholder of the size asked for meanwhile, needs the frame
    // buffer again.
    virtual void displayModeUnchanged() = 0;

   protected:
    ~Desktop() = default;
  };

  // channel, desktop: not owned, outlive this.
  AgentDisplayMode(io::MsgIpc* channel, Display* dpy, Window root, Desktop* desktop);
  ~AgentDisplayMode() override;
  AgentDisplayMode(const AgentDisplayMode&) = delete;
  AgentDisplayMode& operator=(const AgentDisplayMode&) = delete;

  DisplayMode& displayMode() { return mode_; }

 private:
  void modesUpdated() override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  agent::AgentMsgReader reader_;
  Display* dpy_;  // not owned
  Window root_;
  Desktop* desktop_;  // not owned
  DisplayMode mode_;
  bool updatedSent_ = false;
};

}  // namespace agentx11
