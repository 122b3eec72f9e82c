#pragma once

// The server's membership of the cloud directory: the join manager for the
// life of the process, the commands -joincloud, -leavecloud and
// -cloudstatus (each runs in a short-lived command process and ends it),
// and the join-status module of every server core. It is one of the
// services the server can be enrolled with, so joining asks the others to
// leave first. Main thread only.

#include <memory>

#include "hostedremoteaccess/JoinMgr.h"
#include "plat/String.h"
#include "score/LeaveHostRegistry.h"
#include "score/SFeature.h"

namespace hostedremoteaccess {

class SFeatureCloudJoin : public score::SFeature,
                          public score::LeaveHostCallback,
                          private JoinMgr::Owner {
 public:
  // Registers with the manager's leave-host registry. A failure to set up
  // the cloud services is kept as initError(); every command then fails
  // with its text.
  explicit SFeatureCloudJoin(score::SFeatureManager* manager);
  ~SFeatureCloudJoin() override;

  bool processArg(score::ArgCursor& cursor) override;
  void serverStarted() override;
  void printCommandUsage(FILE* out, bool all) override;
  void coreStarted(score::SModuleMgr* core, bool started) override;
  // The core's join-status module.
  score::SModule* createModule(score::SModuleMgr* core) override;

  // Leaves the cloud; failures are ignored. Always true.
  bool leaveHost() override;

  // The commands' steps, without ending the process.
  void leaveCloud();
  // Renews the directory entry (nothing when not joined). An entry the
  // directory confirms gone erases the record and reloads.
  void renewRegistration();
  // Whether the token's team is the one this server belongs to, after a
  // renewal; prints the already-joined text when it is. Never raises.
  bool isAlreadyJoined(const char* token);
  // -joincloud with cursor on the command word; returns with the cursor on
  // the last argument.
  void joinCommand(score::ArgCursor& cursor);
  void leaveCommand(score::ArgCursor& cursor);
  void statusCommand(score::ArgCursor& cursor);
  // The object -cloudstatus prints.
  plat::String statusJson() const;

  // Takes up a record another process changed.
  void reload();

  JoinMgr* joinMgr() { return &joinMgr_; }
  // Why the cloud services could not be set up; null when they were.
  const char* initError() const { return joinMgr_.initError(); }

 private:
  void joinChanged() override;
  void checkServices() const;
  void removeAllModules();
  int commandDisplay() const;

  JoinMgr joinMgr_;
};

}  // namespace hostedremoteaccess
