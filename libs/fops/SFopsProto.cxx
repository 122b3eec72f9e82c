#include "fops/SFopsProto.h"

#include <cstring>

#include "fops/ErrorPair.h"
#include "fops/Path.h"
#include "plat/LogSrc.h"

namespace fops {

namespace {

plat::LogSrc vlog("SFopsProto");

// "[type] message" (or the message alone) for logs.
struct FullText {
  char str[plat::Exception::kMessageSize];
  explicit FullText(const plat::Exception& e) { plat::Exception::formatFull(str, e); }
};

// The error's full text, or "ok" on success.
struct ResultText {
  char str[plat::Exception::kMessageSize];
  explicit ResultText(const plat::Exception& e) {
    if (isError(e))
      plat::Exception::formatFull(str, e);
    else
      strcpy(str, "ok");
  }
};

const char* orNull(const plat::String& s) {
  return s.get() ? s.get() : "<null>";
}

const char* orRoot(const char* path) {
  return path && *path ? path : "<root>";
}

}  // namespace

SFopsProto::SFopsProto(Writer* writer, Callback* callback)
    : FopsProto(writer), callback(callback) {}

SFopsProto::~SFopsProto() = default;

DataSender* SFopsProto::dataSender() {
  return callback->dataSender();
}

DataReceiver* SFopsProto::dataReceiver() {
  return callback->dataReceiver();
}

void SFopsProto::typeRead() {
  const char* t = currentType();
  if (strcmp(t, "ClientInit") != 0 && version < 3)
    throw plat::ProtocolError("The fops server is not initialised");
  if (startDataMessage(t)) return;
  using Step = bool (SFopsProto::*)();
  static const struct {
    const char* type;
    Step step;
  } kHandlers[] = {
      {"ClientInit", &SFopsProto::readClientInit},
      {"ClientClose", &SFopsProto::readClientClose},
      {"GetRoot", &SFopsProto::readGetRoot},
      {"DirScan", &SFopsProto::readDirScan},
      {"UploadFile", &SFopsProto::readUploadFile},
      {"UploadFolder", &SFopsProto::readUploadFolder},
      {"DownloadFile", &SFopsProto::readDownloadFile},
      {"DownloadFolder", &SFopsProto::readDownloadFolder},
      {"ReqEntries", &SFopsProto::readReqEntries},
      {"CreateFolder", &SFopsProto::readCreateFolder},
      {"DeleteFileOrFolder", &SFopsProto::readDeleteFileOrFolder},
      {"RenameFileOrFolder", &SFopsProto::readRenameFileOrFolder},
  };
  for (const auto& h : kHandlers) {
    if (strcmp(t, h.type) == 0) {
      setState(static_cast<StateFn>(h.step));
      return;
    }
  }
  vlog.debug("Ignoring message type: %s", t);
  setState(nullptr);
}

bool SFopsProto::readClientInit() {
  int clientVersion = in().readU8();
  setState(nullptr);
  if (clientVersion <= 2) {
    plat::ProtocolError e;
    e.appendf("Invalid fops client version: %d", clientVersion);
    throw e;
  }
  version = clientVersion < 4 ? clientVersion : 4;
  vlog.status("Session started, fops version %d client version %d", version, clientVersion);
  callback->setSessionActive(true);
  writeServerInit();
  return true;
}

void SFopsProto::writeServerInit() {
  // The values are taken before the message is opened: a failure half-way
  // through its body would leave it unfinished, and every later message of
  // the session would be discarded.
  bool rootIsFsRoot;
  plat::String hostName, homeDir, desktopDir;
  try {
    rootIsFsRoot = callback->rootIsFsRoot();
    hostName = callback->hostName();
  } catch (plat::Exception& e) {
    vlog.debug("Write error: %s", FullText(e).str);
    return;
  }
  // Without a usable home the session still works, as for directories
  // outside the shared root.
  try {
    homeDir = callback->homeDir();
    desktopDir = callback->desktopDir();
  } catch (plat::Exception& e) {
    vlog.status("No home or desktop directory to offer: %s", FullText(e).str);
    homeDir = plat::String();
    desktopDir = plat::String();
  }
  try {
    rdr::OutStream& out = startMsg("ServerInit");
    out.writeU8(uint8_t(version));
    out.writeU8('/');
    out.writeU8(rootIsFsRoot ? 1 : 0);
    out.writeString32(hostName.str());
    out.writeString32(homeDir.str());
    out.writeString32(desktopDir.str());
    endMsg();
  } catch (plat::Exception& e) {
    vlog.debug("Write error: %s", FullText(e).str);
  }
}

bool SFopsProto::readClientClose() {
  setState(nullptr);
  vlog.status("File transfer session has ended");
  callback->setSessionActive(false);
  version = 0;
  return true;
}

bool SFopsProto::readGetRoot() {
  setState(nullptr);
  // A root that cannot be examined ends the session.
  callback->dirActions()->getRoot();
  return true;
}

bool SFopsProto::readDirScan() {
  plat::String path = in().readString32(kMaxPathLength, true);
  bool includeDirs = in().readU8() != 0;
  bool includeFiles = in().readU8() != 0;
  setState(nullptr);
  vlog.debug("Scanning directory %s", orRoot(path.str()));
  try {
    checkDirPath(path.str());
  } catch (BadPath& e) {
    vlog.debug("Scan error: %s", FullText(e).str);
    DirScanResult(DirEntries(), e);
    return true;
  }
  callback->dirActions()->dirScan(path.str(), includeDirs, includeFiles);
  return true;
}

bool SFopsProto::readUploadFile() {
  TransferId id = TransferId::read(in());
  DirEntry entry = DirEntry::read(in(), false, false);
  if (version == 3) in().readString32(kMaxPathLength, true);  // extra, not used here
  plat::String destDir = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  vlog.status("Upload file id=%s %s to %s", id.text().c_str(), entry.name.str(), destDir.str());
  try {
    checkPathElement(entry.name.str());
    checkDirPath(destDir.str());
  } catch (BadPath& e) {
    vlog.debug("Upload file error: %s", FullText(e).str);
    CancelByReceiver(id, e);
    return true;
  }
  callback->uploadFile(id, entry, destDir.str());
  return true;
}

bool SFopsProto::readUploadFolder() {
  TransferId id = TransferId::read(in());
  plat::String extra;
  if (version == 3) extra = in().readString32(kMaxPathLength, true);
  DirEntry entry = DirEntry::read(in(), false, false);
  plat::String destDir = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  vlog.status("Upload dir id=%s %s to %s", id.text().c_str(), entry.name.str(), destDir.str());
  try {
    checkPathElement(entry.name.str());
    checkDirPath(destDir.str());
  } catch (BadPath& e) {
    vlog.debug("Upload dir error: %s", FullText(e).str);
    UploadFolderResult(id, destDir.str(), extra.str(), entry, e);
    return true;
  }
  callback->uploadFolder(id, entry, destDir.str(), extra.str());
  return true;
}

bool SFopsProto::readDownloadFile() {
  TransferId id = TransferId::read(in());
  plat::String path = in().readString32(kMaxPathLength, true);
  plat::String extra;
  if (version == 3) extra = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  vlog.status("Download file id=%s %s", id.text().c_str(), path.str());
  try {
    checkItemPath(path.str());
  } catch (BadPath& e) {
    DownloadFileResult(id, DirEntry(), path.str(), extra.str(), e);
    return true;
  }
  callback->downloadFile(id, path.str(), extra.str());
  return true;
}

bool SFopsProto::readDownloadFolder() {
  TransferId id = TransferId::read(in());
  plat::String path = in().readString32(kMaxPathLength, true);
  plat::String extra;
  if (version == 3) extra = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  vlog.status("Download dir id=%s %s", id.text().c_str(), path.str());
  try {
    checkItemPath(path.str());
  } catch (BadPath& e) {
    DownloadFolderResult(id, DirEntry(), extra.str(), e);
    return true;
  }
  callback->downloadFolder(id, path.str(), extra.str());
  return true;
}

bool SFopsProto::readReqEntries() {
  TransferId id = TransferId::read(in());
  plat::String path = in().readString32(kMaxPathLength, true);
  plat::String extra;
  if (version == 3) extra = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  vlog.debug("Request directory entries id=%s: %s", id.text().c_str(), path.str());
  try {
    checkItemPath(path.str());
  } catch (BadPath& e) {
    ReqEntriesResult(id, DirEntries(), path.str(), extra.str(), e);
    return true;
  }
  callback->reqEntries(id, path.str(), extra.str());
  return true;
}

bool SFopsProto::readCreateFolder() {
  plat::String parentPath = in().readString32(kMaxPathLength, true);
  plat::String folderName = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  try {
    checkDirPath(parentPath.str());
    checkPathElement(folderName.str());
  } catch (BadPath& e) {
    CreateFolderResult(folderName.str(), e);
    return true;
  }
  callback->dirActions()->createFolder(parentPath.str(), folderName.str());
  return true;
}

bool SFopsProto::readDeleteFileOrFolder() {
  plat::String path = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  try {
    checkItemPath(path.str());
  } catch (BadPath& e) {
    DeleteFileOrFolderResult(path.str(), e);
    return true;
  }
  callback->dirActions()->deleteFileOrFolder(path.str());
  return true;
}

bool SFopsProto::readRenameFileOrFolder() {
  plat::String fromPath = in().readString32(kMaxPathLength, true);
  plat::String toPath = in().readString32(kMaxPathLength, true);
  setState(nullptr);
  try {
    checkItemPath(fromPath.str());
    checkItemPath(toPath.str());
  } catch (BadPath& e) {
    RenameFileOrFolderResult(fromPath.str(), toPath.str(), e);
    return true;
  }
  callback->dirActions()->renameFileOrFolder(fromPath.str(), toPath.str());
  return true;
}

void SFopsProto::GetRootResult(const DirEntry& entry) {
  rdr::OutStream& out = startMsg("GetRootResult");
  entry.write(out);
  endMsg();
}

void SFopsProto::DirScanResult(const DirEntries& entries, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("DirScanResult");
  writeDirEntries(out, entries);
  writeError(out, error);
  endMsg();
}

void SFopsProto::CreateFolderResult(const char* /*path*/, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("CreateFolderResult");
  writeError(out, error);
  endMsg();
}

void SFopsProto::DeleteFileOrFolderResult(const char* /*path*/, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("DeleteFileOrFolderResult");
  writeError(out, error);
  endMsg();
}

void SFopsProto::RenameFileOrFolderResult(const char* /*fromPath*/, const char* /*toPath*/,
                                          const plat::Exception& error) {
  rdr::OutStream& out = startMsg("RenameFileOrFolderResult");
  writeError(out, error);
  endMsg();
}

void SFopsProto::UploadFolderResult(const TransferId& id, const char* resultPath, const char* extra,
                                    const DirEntry& entry, const plat::Exception& error) {
  vlog.debug("Upload dir result id=%s %s: %s", id.text().c_str(),
             resultPath ? resultPath : "<null>", ResultText(error).str);
  rdr::OutStream& out = startMsg("UploadFolderResult");
  id.write(out);
  if (version == 3) {
    out.writeString32(extra);
    entry.write(out);
  }
  out.writeString32(resultPath);
  writeError(out, error);
  endMsg();
}

void SFopsProto::DownloadFileResult(const TransferId& id, const DirEntry& entry, const char* path,
                                    const char* extra, const plat::Exception& error) {
  vlog.debug("Download file result id=%s %s: %s", id.text().c_str(), orNull(entry.name),
             ResultText(error).str);
  rdr::OutStream& out = startMsg("DownloadFileResult");
  id.write(out);
  if (version == 3) {
    out.writeString32(path);
    out.writeString32(extra);
  }
  entry.write(out);
  writeError(out, error);
  endMsg();
}

void SFopsProto::DownloadFolderResult(const TransferId& id, const DirEntry& entry,
                                      const char* extra, const plat::Exception& error) {
  vlog.debug("Download dir result id=%s %s: %s", id.text().c_str(), orNull(entry.name),
             ResultText(error).str);
  rdr::OutStream& out = startMsg("DownloadFolderResult");
  id.write(out);
  if (version == 3) out.writeU64(entry.size);
  entry.write(out);
  if (version == 3) out.writeString32(extra);
  writeError(out, error);
  endMsg();
}

void SFopsProto::ReqEntriesResult(const TransferId& id, const DirEntries& entries, const char* path,
                                  const char* extra, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("ReqEntriesResult");
  writeDirEntries(out, entries);
  id.write(out);
  if (version == 3) {
    out.writeString32(path);
    out.writeString32(extra);
  }
  writeError(out, error);
  endMsg();
}

}  // namespace fops
