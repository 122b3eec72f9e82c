#pragma once

// The text a status tree shows at a path, as the tests compare it.

#include <string>

#include "score/StatusDb.h"

namespace smisc_test {

// "<none>" when there is no node there, "" when it has no text.
inline std::string nodeText(score::StatusDb& db, const char* path) {
  score::StatusDbNode* node = db.findNode(path);
  if (!node) return "<none>";
  const char* text = node->data.getValue("text");
  return text ? text : "";
}

}  // namespace smisc_test
