#pragma once

// While it exists, "Dlg/Conn/VLM" of a core's information tree shows the
// enrolment: "text" the device name, "detailHtml" the console's name. Each
// entry owns its node, so making the new entry before dropping the old one
// leaves exactly the new node.

#include "score/StatusDbNode.h"

namespace score {
class StatusDb;
}

namespace vlm {

class VlmConnectivityStatus {
 public:
  static constexpr const char* kPath = "Dlg/Conn/VLM";

  // database: not owned; outlives the entry.
  explicit VlmConnectivityStatus(score::StatusDb* database);
  ~VlmConnectivityStatus();
  VlmConnectivityStatus(const VlmConnectivityStatus&) = delete;
  VlmConnectivityStatus& operator=(const VlmConnectivityStatus&) = delete;

 private:
  score::StatusDbOwner owner_;
};

}  // namespace vlm
