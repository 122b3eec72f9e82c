#pragma once

#include <memory>

#include "fops/FileCallback.h"
#include "fops/FileReceiver.h"
#include "fops/FileSender.h"
#include "fops/LocalDirActions.h"
#include "fops/LocalFsRoot.h"
#include "fops/SFopsProto.h"

namespace fops {

// The helper's side of a file-operations session on this machine: owns the
// shared root (the FopsDir parameter), the protocol engine, the directory
// actions and the file sender and receiver, and serves the engine's
// requests with the rights of the process.
class LocalFileServer : public SFopsProto::Callback {
 public:
  class Callback : public FileCallback {
   public:
    // A session started (true) or the viewer closed it (false).
    virtual void sessionActive(bool active) = 0;
    // A folder offered for download or created by an upload.
    virtual void transferComplete(const TransferInfo& info) = 0;
  };

  // writer, callback: not owned; both outlive this.
  LocalFileServer(FopsProto::Writer* writer, Callback* callback);
  // The receiver goes first (its writers remove their temporary files).
  ~LocalFileServer() override;

  SFopsProto& engine() { return *engine_; }
  const LocalFsRoot& root() const { return *root_; }

  DataSender* dataSender() override { return sender_.get(); }
  DataReceiver* dataReceiver() override { return receiver_.get(); }
  DirActions* dirActions() override { return dirActions_.get(); }
  void uploadFile(const TransferId& id, const DirEntry& entry, const char* destDir) override;
  void uploadFolder(const TransferId& id, const DirEntry& entry, const char* destDir,
                    const char* extra) override;
  void downloadFile(const TransferId& id, const char* path, const char* extra) override;
  void downloadFolder(const TransferId& id, const char* path, const char* extra) override;
  void reqEntries(const TransferId& id, const char* path, const char* extra) override;
  bool rootIsFsRoot() override;
  void setSessionActive(bool active) override;
  plat::String hostName() override;
  plat::String homeDir() override;
  plat::String desktopDir() override;

 private:
  Callback* callback_;  // not owned
  std::unique_ptr<LocalFsRoot> root_;
  std::unique_ptr<SFopsProto> engine_;
  std::unique_ptr<LocalDirActions> dirActions_;
  std::unique_ptr<FileSender> sender_;
  std::unique_ptr<FileReceiver> receiver_;
};

}  // namespace fops
