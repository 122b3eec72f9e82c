#pragma once

#include <cstddef>
#include <cstdint>

#include "ft/DownloadManager.h"

namespace ft {
namespace proxy {

class ConnectionManager;

// The sink side of one connection that hands every completed share of its
// peer to the relay, and tells it when the peer withdraws one.
class DownloadManager : public ft::DownloadManager {
 public:
  // Most entries one share may list: every one is kept three times over
  // (listing, share proxy, offer), for as long as the peer likes.
  static constexpr size_t kMaxShareEntries = 131072;

  // ext, conn, cm: not owned; outlive the manager.
  DownloadManager(Extension* ext, rfb::Connection* conn, ConnectionManager* cm);
  ~DownloadManager() override;

  // Refuses an entry beyond kMaxShareEntries.
  void addShareEntry(plat::SharedPtr<FileMetadata> entry) override;
  void shareEnded(uint32_t shareId) override;
  void shareWithdrawn(uint32_t shareId) override;

 private:
  ConnectionManager* cm_;  // not owned
};

}  // namespace proxy
}  // namespace ft
