#pragma once

#include <cstdint>

#include "fops/DataReceiver.h"
#include "fops/DataSender.h"
#include "fops/DirActions.h"
#include "fops/DirEntry.h"
#include "fops/FopsProto.h"
#include "fops/TransferId.h"
#include "plat/Exception.h"
#include "plat/String.h"

namespace fops {

// The helper's end of a file-operations session: version negotiation, the
// requests (paths checked before anything is done locally) and their
// results. Requests are answered before the next message is read, so the
// results follow the order of the requests.
class SFopsProto : public FopsProto, public DirActions::Callback {
 public:
  // Read limit of paths and of the extra texts of version 3.
  static constexpr unsigned kMaxPathLength = 10240;

  // The local side behind the requests.
  class Callback {
   public:
    virtual ~Callback() = default;
    // Serves downloads (incoming DataReq, CancelByReceiver, Complete).
    virtual DataSender* dataSender() = 0;
    // Serves uploads (incoming DataChunk, CancelBySender).
    virtual DataReceiver* dataReceiver() = 0;
    virtual DirActions* dirActions() = 0;
    virtual void uploadFile(const TransferId& id, const DirEntry& entry, const char* destDir) = 0;
    virtual void uploadFolder(const TransferId& id, const DirEntry& entry, const char* destDir,
                              const char* extra) = 0;
    virtual void downloadFile(const TransferId& id, const char* path, const char* extra) = 0;
    virtual void downloadFolder(const TransferId& id, const char* path, const char* extra) = 0;
    virtual void reqEntries(const TransferId& id, const char* path, const char* extra) = 0;
    virtual bool rootIsFsRoot() = 0;
    virtual void setSessionActive(bool active) = 0;
    // The host name up to its first '.'.
    virtual plat::String hostName() = 0;
    // Relative to the shared root, or empty when outside it. May raise.
    virtual plat::String homeDir() = 0;
    virtual plat::String desktopDir() = 0;
  };

  // writer, callback: not owned; both outlive the engine.
  SFopsProto(Writer* writer, Callback* callback);
  ~SFopsProto() override;

  // Directory results.
  void GetRootResult(const DirEntry& entry) override;
  void DirScanResult(const DirEntries& entries, const plat::Exception& error) override;
  void CreateFolderResult(const char* path, const plat::Exception& error) override;
  void DeleteFileOrFolderResult(const char* path, const plat::Exception& error) override;
  void RenameFileOrFolderResult(const char* fromPath, const char* toPath,
                                const plat::Exception& error) override;

  // Transfer results, called by the local side.
  void UploadFolderResult(const TransferId& id, const char* resultPath, const char* extra,
                          const DirEntry& entry, const plat::Exception& error);
  void DownloadFileResult(const TransferId& id, const DirEntry& entry, const char* path,
                          const char* extra, const plat::Exception& error);
  // The version-3 total size is the entry's size.
  void DownloadFolderResult(const TransferId& id, const DirEntry& entry, const char* extra,
                            const plat::Exception& error);
  void ReqEntriesResult(const TransferId& id, const DirEntries& entries, const char* path,
                        const char* extra, const plat::Exception& error);

  // 0 while no session is initialised, else 3 or 4.
  int sessionVersion() const { return version; }

 protected:
  DataSender* dataSender() override;
  DataReceiver* dataReceiver() override;
  void typeRead() override;

 private:
  bool readClientInit();
  bool readClientClose();
  bool readGetRoot();
  bool readDirScan();
  bool readUploadFile();
  bool readUploadFolder();
  bool readDownloadFile();
  bool readDownloadFolder();
  bool readReqEntries();
  bool readCreateFolder();
  bool readDeleteFileOrFolder();
  bool readRenameFileOrFolder();

  void writeServerInit();

  Callback* callback;  // not owned
  int version = 0;
};

}  // namespace fops
