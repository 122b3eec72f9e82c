#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "feature/Feature.h"

namespace score {

class SFeatureManager;
class SModule;
class SModuleMgr;

// Points into a null-terminated array of argument texts.
using ArgCursor = const char* const*;

// A feature of the server program: takes part in start-up and creates its
// modules for every server core that runs while it is enabled.
class SFeature : public feature::Feature {
 public:
  SFeature(const char* name, SFeatureManager* manager);
  // Deletes the modules still held.
  ~SFeature() override;

  // Modules of every started core, in start order.
  void enabledChanged() override;
  virtual void initPhase1() {}
  // The configuration-file feature reads configuration and policy here.
  virtual void initPhase2() {}
  virtual void initPhase3() {}
  // cursor stands on the argument under consideration; a feature that takes
  // it leaves the cursor on the last argument it consumed and returns true.
  virtual bool processArg(ArgCursor& cursor);
  virtual void serverStarting() {}
  virtual void serverStarted() {}
  virtual void printCommandUsage(FILE* out, bool all);
  virtual void printOptionUsage(FILE* out, bool all);
  // started: updateModules; stopped: removeModules.
  virtual void coreStarted(SModuleMgr* core, bool started);
  // Creates or drops the module of core so that one exists exactly while
  // the feature is enabled.
  virtual void updateModules(SModuleMgr* core);
  // Default: createModule and register what it returns.
  virtual void createModules(SModuleMgr* core);
  virtual SModule* createModule(SModuleMgr* core);

  // Lists or unlists the module here and in its core. Adding takes
  // ownership; removing hands it back to the caller without deleting.
  void registerModule(SModule* module, bool add);
  // Unlists and deletes every module of core.
  void removeModules(SModuleMgr* core);
  SModule* findModule(SModuleMgr* core) const;

  SFeatureManager* getManager() const;
  const std::vector<std::unique_ptr<SModule>>& modules() const { return modules_; }

 private:
  std::vector<std::unique_ptr<SModule>> modules_;  // creation order
};

}  // namespace score
