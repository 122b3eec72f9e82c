#pragma once

// Viewer-driven resizing of the desktop: the "DynamicResolution" extension
// tells each viewer whether it may resize (u8 state) and carries the sizes
// the controlling viewer asks for (u32 width, u32 height).

#include <memory>
#include <vector>

#include "plat/ParameterChangedCallback.h"
#include "rfb/Extension.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace plat {
class BoolParameter;
}
namespace rfb {
class SolidPixelBuffer;
}

namespace smisc {

// AllowDynamicResolution.
plat::BoolParameter& allowDynamicResolutionParam();

class SDynamicResolutionExt : public rfb::Extension, private plat::ParameterChangedCallback {
 public:
  class Handler {
   public:
    virtual void dynamicResolutionChanged(int width, int height) = 0;

   protected:
    ~Handler() = default;
  };

  // Largest width and height a viewer may ask for.
  static constexpr uint32_t kMaxSize = 32767;

  // handler: not owned; outlives the extension.
  explicit SDynamicResolutionExt(Handler* handler);
  ~SDynamicResolutionExt() override;

  const char* name() const override;
  // Out of range sizes are protocol errors; requests of connections that
  // do not control the size are ignored.
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  // The extension became active (or stopped) on conn.
  void enabledChanged(rfb::Connection& conn, bool enabled) override;

  // Sends the state to every connection, oldest first.
  void reannounce();
  // The controlling connection may have changed with conn's permissions.
  void permissionsChanged(rfb::Connection& conn);
  // The extension is being withdrawn: nobody is told of a new controller.
  void withdrawing() { withdrawing_ = true; }

  // The oldest active connection whose permissions allow input, or null.
  // A view-only viewer never resizes the desktop for the others.
  rfb::Connection* controller() const { return controller_; }
  const std::vector<rfb::Connection*>& connections() const { return conns_; }

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  rfb::Connection* findController() const;
  void sendState(rfb::Connection& conn);

  Handler* handler_;                     // not owned
  std::vector<rfb::Connection*> conns_;  // not owned; activation order
  rfb::Connection* controller_ = nullptr;
  bool withdrawing_ = false;
};

class SModuleDynamicResolution : public score::SModule, private SDynamicResolutionExt::Handler {
 public:
  explicit SModuleDynamicResolution(score::SModuleMgr* core);
  ~SModuleDynamicResolution() override;

  void permissionsChanged(svr::SConn* connection, const kxauth::Permissions& previous) override;

  // With an agent: a black placeholder of the new size becomes the frame
  // buffer until the agent reports its own, and the agent is asked to
  // change its display mode. On the system's own virtual display: the
  // display's hook resizes the screen.
  void dynamicResolutionChanged(int width, int height) override;

  SDynamicResolutionExt& extension() { return ext_; }

 private:
  SDynamicResolutionExt ext_;
  std::unique_ptr<rfb::SolidPixelBuffer> placeholder_;
};

// Enabled only in virtual mode.
class SFeatureDynamicResolution : public score::SFeature {
 public:
  explicit SFeatureDynamicResolution(score::SFeatureManager* manager);
  bool isEnabled() const override;
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace smisc
