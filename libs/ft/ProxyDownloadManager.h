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
  // Most bytes the listings of all connections together may hold, each
  // entry counted as its name and kEntryOverhead for its record and the
  // references to it: peers each within their own bound must not add up
  // to the server's memory.
  static constexpr int64_t kMaxHeldBytes = 64 << 20;
  static constexpr int64_t kEntryOverhead = 256;

  // What the listings of all connections hold now, as counted above.
  static int64_t heldBytes();

  // ext, conn, cm: not owned; outlive the manager.
  DownloadManager(Extension* ext, rfb::Connection* conn, ConnectionManager* cm);
  ~DownloadManager() override;

  // Raises for an entry beyond kMaxShareEntries. An entry that would take
  // all listings past kMaxHeldBytes refuses its share: the listing is
  // dropped, the peer is sent a release of it, its further entries and its
  // end are ignored, and the connection goes on.
  void addShareEntry(plat::SharedPtr<FileMetadata> entry) override;
  void shareAdvertised(uint32_t shareId, uint32_t flags) override;
  void shareEnded(uint32_t shareId) override;
  void shareWithdrawn(uint32_t shareId) override;

 private:
  // Gives back what this listing counted once it is emptied.
  void releaseHeld();
  void refuseShare();

  ConnectionManager* cm_;  // not owned
  int64_t held_ = 0;       // this listing's share of heldBytes
  uint32_t refused_ = 0;   // the share refused for the bound, or 0
};

}  // namespace proxy
}  // namespace ft
