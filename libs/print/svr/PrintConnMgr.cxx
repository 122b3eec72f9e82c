/*
 * Installs itself as the connection manager of an extension for as long as it lives, and hands out
 * one shared upload manager and a new download manager per request.
 */
#include "print/svr/PrintConnMgr.h"

namespace print {

PrintConnMgr::PrintConnMgr(ft::Extension* ext) : ext_(ext), upload_(ext) {
  ext->setConnectionManager(this);
}

PrintConnMgr::~PrintConnMgr() {
  ext_->setConnectionManager(nullptr);
}

ft::UploadManager* PrintConnMgr::createUploadManager(ft::Extension*, rfb::Connection*) {
  return &upload_;
}

ft::DownloadManager* PrintConnMgr::createDownloadManager(ft::Extension* ext,
                                                         rfb::Connection* conn) {
  return new PrintDownloadMgr(ext, conn, this);
}

void PrintConnMgr::releaseManagers(ft::UploadManager*, ft::DownloadManager* download) {
  // Only the download manager was allocated; the upload manager is a member and must not be
  // deleted here.
  delete download;
}

}  // namespace print
