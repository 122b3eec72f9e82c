#pragma once

// Optional display behaviour of a server core: protocol generation 6,
// the multi-surface capability, monitor selection and the start-up display
// size with the agent's display-mode checks.

#include <cstdint>
#include <memory>

#include "io/MsgIpc.h"
#include "rfb/Extension.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "svr/SMonitorSelectMgr.h"

namespace svr {
class SMonitorSelect;
}

namespace smisc {

// Sends "setDisplayMode" (u32 width, u32 height) to the agent.
void sendDisplayMode(io::MsgIpc* agent, int width, int height);

// "Rfb6": while enabled protocol generation 6 is offered to later
// connections. No module.
class SFeatureRfb6 : public score::SFeature {
 public:
  explicit SFeatureRfb6(score::SFeatureManager* manager);
  void enabledChanged() override;
  // A new core's RFB server installs the generations it was made with:
  // the feature's choice is applied again after it.
  void coreStarted(score::SModuleMgr* core, bool started) override;

 private:
  void apply();
};

// "MultiSurface": only announces the capability, which monitor selection
// requires of a viewer that shows several monitors.
class MultiSurfaceExtension : public rfb::Extension {
 public:
  const char* name() const override;
  // No messages of its own: any payload is skipped.
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
};

class SModuleMultiSurface : public score::SModule {
 public:
  explicit SModuleMultiSurface(score::SModuleMgr* core);
  ~SModuleMultiSurface() override;
  MultiSurfaceExtension& extension() { return ext_; }

 private:
  MultiSurfaceExtension ext_;
};

class FeatureMultiSurface : public score::SFeature {
 public:
  explicit FeatureMultiSurface(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

// Monitor selection over the core's agent channel; without one the module
// stays idle. A connection may select monitors when its permissions allow
// key or pointer input.
class SModuleMonitorSelect : public score::SModule,
                             private svr::SMonitorSelectMgr::PermsChecker,
                             private svr::SMonitorSelectServer {
 public:
  explicit SModuleMonitorSelect(score::SModuleMgr* core);
  ~SModuleMonitorSelect() override;

  void permissionsChanged(svr::SConn* connection, const kxauth::Permissions& previous) override;
  bool allowed(const kxauth::Permissions& permissions) override;
  svr::SMonitorSelect* selection() const { return select_.get(); }

 private:
  void registerExtension(rfb::Extension* ext, bool add) override;
  std::vector<rfb::Connection*> getAuthenticatedConns() override;

  std::unique_ptr<svr::SMonitorSelect> select_;
};

class FeatureMonitorSelect : public score::SFeature {
 public:
  explicit FeatureMonitorSelect(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

// "DisplayMode": -geometry WxH in virtual mode, and per core the agent's
// display-mode reports.
class SFeatureDisplayMode : public score::SFeature {
 public:
  explicit SFeatureDisplayMode(score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;
  void printOptionUsage(FILE* out, bool all) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

class SModuleDisplayMode : public score::SModule {
 public:
  // width, height: the size to apply once the agent can (0 0: none).
  SModuleDisplayMode(score::SModuleMgr* core, uint32_t width, uint32_t height);
  ~SModuleDisplayMode() override;

  bool displayModesUpdated() const { return updated_; }
  bool sizePending() const { return width_ > 0 && height_ > 0; }

 private:
  // The agent's reports.
  class AgentReader : public io::MsgIpc::Reader {
   public:
    explicit AgentReader(SModuleDisplayMode& m) : module(m) {}
    bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
    SModuleDisplayMode& module;
  };
  // "checkDisplayModes" from a peer on the control channel.
  class CheckReader : public io::MsgIpc::Reader {
   public:
    explicit CheckReader(SModuleDisplayMode& m) : module(m) {}
    bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
    SModuleDisplayMode& module;
  };

  AgentReader agentReader_{*this};
  CheckReader checkReader_{*this};
  io::MsgIpc* agent_ = nullptr;  // not owned
  bool updated_ = true;
  uint32_t width_;
  uint32_t height_;
};

}  // namespace smisc
