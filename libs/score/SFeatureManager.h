#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "feature/FeatureManager.h"
#include "score/LeaveHostRegistry.h"
#include "score/SFeature.h"

namespace kxauth {
class SAuthFactoryMgr;
class SAuthProtoFactory;
class SAuthProtoFactoryImpl;
}  // namespace kxauth

namespace rfb {
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfb

namespace score {

class SModuleMgr;

// The features of the server process; exactly one per process. Owns the
// factory managers through which security features offer their security
// types, cipher suites and authentication methods. Main thread only.
class SFeatureManager : public feature::FeatureManager {
 public:
  // A second manager in one process stops it (assertion "!singleton").
  SFeatureManager();
  // Deletes the features (last created first, while the factory managers
  // still exist), clears the singleton, then deletes the factory managers.
  ~SFeatureManager() override;

  // The manager of this process, or null.
  static SFeatureManager* instance();

  // initPhase1 on every feature, then initPhase2, then initPhase3.
  void initFeatures();
  // The first feature that takes the argument, else the configuration's
  // name=value and "-name value" forms (priority 10).
  bool processArg(ArgCursor& cursor);
  void serverStarting();
  // Logs "Server started", sets the started flag, tells the features and
  // logs every parameter's value.
  void serverStarted();
  void printCommandUsage(FILE* out, bool all);
  void printOptionUsage(FILE* out, bool all);
  // started: the core's modules are created, then the core reads the
  // configuration; stopped: its UI channel closes and the features drop its
  // modules, last created first. A failure while starting leaves the core
  // out of the list.
  void coreStarted(SModuleMgr* core, bool started);

  SFeature* findFeature(const char* name) const;

  // Cores that have started, in start order; not owned.
  const std::vector<SModuleMgr*>& cores() const { return cores_; }

  // Factory managers; installed by the security framework, owned here.
  void setSecTypeFactoryMgr(std::unique_ptr<rfb::SSecTypeFactoryMgr> mgr);
  void setCipherFactoryMgr(std::unique_ptr<rfb::SCipherFactoryMgr> mgr);
  // Replaces the authentication factory manager (made at construction,
  // allowing unauthenticated flows); the protocol factory follows it.
  void setAuthFactoryMgr(std::unique_ptr<kxauth::SAuthFactoryMgr> mgr);
  rfb::SSecTypeFactoryMgr* secTypeFactoryMgr() const { return secTypeFactories_.get(); }
  rfb::SCipherFactoryMgr* cipherFactoryMgr() const { return cipherFactories_.get(); }
  kxauth::SAuthFactoryMgr* authFactoryMgr() const { return authFactories_.get(); }
  // The engine factory over the authentication factory manager, handed to
  // the RFB server of each core.
  kxauth::SAuthProtoFactory* authProtoFactory() const;

  // A security type is offered, or a cipher suite is available and the
  // authentication factory manager has a usable flow.
  bool hasAvailableSecurity();

  // The enrolments of this process (cloud directory, console); the
  // features that enrol register with it.
  LeaveHostRegistry& leaveHostRegistry() { return leaveHostRegistry_; }

  int getDisplayNumber() const { return displayNumber_; }
  int getScreenNumber() const { return screenNumber_; }
  bool getRecordingFlag() const { return recordingFlag_; }

 protected:
  int displayNumber_ = 0;
  int screenNumber_ = 0;

 private:
  bool recordingFlag_ = false;      // nothing sets it; screen recording copies it
  std::vector<SModuleMgr*> cores_;  // not owned
  LeaveHostRegistry leaveHostRegistry_;
  std::unique_ptr<rfb::SSecTypeFactoryMgr> secTypeFactories_;
  std::unique_ptr<rfb::SCipherFactoryMgr> cipherFactories_;
  std::unique_ptr<kxauth::SAuthFactoryMgr> authFactories_;
  std::unique_ptr<kxauth::SAuthProtoFactoryImpl> authProtoFactory_;
};

}  // namespace score
