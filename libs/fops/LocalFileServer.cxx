/*
 * Serves a file-operations session from this machine's file system. An upload request makes a
 * writer for the receiver or creates a folder; a download request opens a file for the sender or
 * describes a folder. Results go back through the engine with relative paths, while the
 * TransferInfo for the local callback holds absolute ones. An exception raised while a transfer
 * request is carried out is logged and turned into an error answer for its id.
 */
#include "fops/LocalFileServer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fops/ErrorPair.h"
#include "fops/LocalFileWriter.h"
#include "fops/Metadata.h"
#include "fops/UserDirs.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rdr/FileInStream.h"

namespace fops {

namespace {

plat::LogSrc vlog("LocalFileServer");

plat::StringParameter fopsDirParam("FopsDir", "Directory to make available via file transfer", "/");

struct FullText {
  explicit FullText(const plat::Exception& e) { plat::Exception::formatFull(text, e); }
  char text[plat::Exception::kMessageSize];
};

std::string joined(const char* dir, const char* element) {
  if (!dir || !*dir) return element ? element : "";
  return std::string(dir) + "/" + (element ? element : "");
}

}  // namespace

// Order matters: the directory actions, sender and receiver take raw pointers to the engine, and
// the actions one to the root as well, so both must exist first. The engine gets this object as
// its callback while those three members are still null.
LocalFileServer::LocalFileServer(FopsProto::Writer* writer, Callback* callback)
    : callback_(callback) {
  plat::String dir = fopsDirParam.getValueStr();
  root_.reset(new LocalFsRoot(dir.str()));
  engine_.reset(new SFopsProto(writer, this));
  dirActions_.reset(new LocalDirActions(engine_.get(), root_.get(), os::getHostName().str(), true));
  sender_.reset(new FileSender(engine_.get(), callback_));
  receiver_.reset(new FileReceiver(engine_.get(), callback_));
}

LocalFileServer::~LocalFileServer() {
  // Torn down in reverse, so that nothing is left holding a pointer to an engine or root already
  // gone.
  receiver_.reset();
  sender_.reset();
  dirActions_.reset();
  engine_.reset();
  root_.reset();
}

void LocalFileServer::uploadFile(const TransferId& id, const DirEntry& entry, const char* destDir) {
  try {
    std::unique_ptr<FileWriter> writer(new LocalFileWriter(entry, *root_, destDir));
    receiver_->addFile(id, std::move(writer));
  } catch (plat::Exception& e) {
    vlog.status("Upload file failed id=%s %s: %s", id.text().c_str(), destDir, FullText(e).text);
    // A file upload has no result call here: success leaves the writer with the receiver, and a
    // failure is passed to the receiver's cancel under the same id.
    receiver_->cancel(id, false, e);
  }
}

void LocalFileServer::uploadFolder(const TransferId& id, const DirEntry& entry, const char* destDir,
                                   const char* extra) {
  std::string path = joined(destDir, entry.name.str());
  try {
    // The mode is still reduced by the file-creation mask: with 022 a folder that isn't private
    // gets 0755, a private one 0700. The name may gain a suffix, so made, not path, is reported on
    // success.
    std::string made =
        makeUniqueFolder(*root_, destDir, entry.name.str(), entry.isPrivate() ? 0700 : 0777);
    TransferInfo info;
    info.id = id;
    info.toDevice = 1;
    info.path = plat::String(root_->absolute(made.c_str()).c_str());
    info.size = entry.size;
    callback_->transferComplete(info);
    engine_->UploadFolderResult(id, made.c_str(), extra, entry, ErrorPair());
  } catch (plat::Exception& e) {
    vlog.status("Upload dir failed id=%s %s: %s", id.text().c_str(), path.c_str(),
                FullText(e).text);
    engine_->UploadFolderResult(id, path.c_str(), extra, entry, e);
  }
}

void LocalFileServer::downloadFile(const TransferId& id, const char* path, const char* extra) {
  DirEntry entry;
  try {
    entry = entryFor(*root_, path, nullptr);
    if (entry.isDirectory()) throw plat::Exception("Path is a directory");
    std::string abs = root_->absolute(path);
    // Not blocking: a FIFO put in its place meanwhile must not stop the
    // program; the descriptor is checked to be a regular file.
    io::OwnedFd fd = root_->open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, true, "fileOpenFd");
    struct stat st;
    // Looks at the opened descriptor, since the path may name something else by now.
    if (fstat(fd.get(), &st) != 0) throw plat::SystemExceptionFmt("stat(%s)", errno, abs.c_str());
    if (S_ISDIR(st.st_mode)) throw plat::Exception("Path is a directory");
    if (!S_ISREG(st.st_mode)) throw SpecialFileException(abs.c_str());
    // What is sent is what was opened.
    uint32_t flags = entry.flags;
    // If the file had 100 bytes at the first look and 150 once opened, 150 is announced and given
    // to the sender. The flags are carried over from the first entry.
    entry = entryFromStat(st, entry.name.str());
    entry.flags = flags;
    // Back to blocking mode for the reads; failing to change it isn't treated as an error.
    int fl = fcntl(fd.get(), F_GETFL);
    if (fl >= 0) fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    FILE* file = fdopen(fd.get(), "rb");
    if (!file) throw plat::SystemExceptionFmt("fileOpenFd(%s)", errno, abs.c_str());
    // fdopen owns the descriptor only once it succeeds. Releasing earlier would leak it on
    // failure; not releasing would close it twice.
    fd.release();
    std::unique_ptr<rdr::InStream> stream(new rdr::FileInStream(file, true));
    sender_->addFile(id, abs.c_str(), entry.size, std::move(stream));
  } catch (plat::Exception& e) {
    vlog.status("Download file failed id=%s %s: %s", id.text().c_str(), path, FullText(e).text);
    engine_->DownloadFileResult(id, entry, path, extra, e);
    return;
  }
  engine_->DownloadFileResult(id, entry, path, extra, ErrorPair());
}

void LocalFileServer::downloadFolder(const TransferId& id, const char* path, const char* extra) {
  DirEntry entry;
  try {
    entry = entryFor(*root_, path, nullptr);
    if (!entry.isDirectory()) throw plat::Exception("Path is not a directory");
    // The total replaces the entry's own size and goes to both the callback and the peer.
    entry.size = totalSize(*root_, path);
    TransferInfo info;
    info.id = id;
    info.toDevice = 0;
    info.path = plat::String(root_->absolute(path).c_str());
    info.size = entry.size;
    callback_->transferComplete(info);
  } catch (plat::Exception& e) {
    vlog.status("Download top dir failed id=%s %s: %s", id.text().c_str(), path, FullText(e).text);
    engine_->DownloadFolderResult(id, entry, extra, e);
    return;
  }
  engine_->DownloadFolderResult(id, entry, extra, ErrorPair());
}

void LocalFileServer::reqEntries(const TransferId& id, const char* path, const char* extra) {
  DirEntries entries;
  try {
    // Folders and files alike, in the order list returns them; unlike in dirScan, nothing is
    // sorted here.
    entries = list(*root_, path, true, true);
  } catch (plat::Exception& e) {
    vlog.status("Download dir entries failed id=%s %s: %s", id.text().c_str(), path,
                FullText(e).text);
    engine_->ReqEntriesResult(id, DirEntries(), path, extra, e);
    return;
  }
  engine_->ReqEntriesResult(id, entries, path, extra, ErrorPair());
}

bool LocalFileServer::rootIsFsRoot() {
  return root_->isFsRoot();
}

void LocalFileServer::setSessionActive(bool active) {
  callback_->sessionActive(active);
}

plat::String LocalFileServer::hostName() {
  return os::getHostName();
}

plat::String LocalFileServer::homeDir() {
  // The fops:: picks the free function; plain homeDir() would call this method again. The result
  // is made relative to the shared root.
  return plat::String(root_->relative(fops::homeDir().c_str(), false).c_str());
}

plat::String LocalFileServer::desktopDir() {
  return plat::String(root_->relative(fops::desktopDir().c_str(), false).c_str());
}

}  // namespace fops
