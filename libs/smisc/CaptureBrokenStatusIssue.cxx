#include "smisc/CaptureBrokenStatusIssue.h"

#include <string.h>

#include <variant>

#include "agent/AgentMsgNames.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/ZelServerCore.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

plat::LogSrc vlog("ServerApp");

const int kTexts = registerMessages();

constexpr const char* kIssuesPath = "Issues";
// The status level of an issue that keeps viewers from a true picture.
constexpr int kLevel = 1;
// Link kind 3: a setting of the configuration.
constexpr int kLinkSetting = 3;

}  // namespace

CaptureBrokenStatusIssue::CaptureBrokenStatusIssue(score::ZelServerCore& core,
                                                   io::MsgIpc* channel)
    : core_(core) {
  (void)kTexts;
  owner_.database = core_.getInfoDb();
  if (channel) {
    setIpc(channel);
    channel->addReader(agent::kAgentCaptureBroken, this);
  }
}

CaptureBrokenStatusIssue::~CaptureBrokenStatusIssue() {
  try {
    clear();
  } catch (plat::Exception& e) {
    vlog.error("CaptureBrokenStatusIssue: %s", e.message());
  }
}

bool CaptureBrokenStatusIssue::raised() const {
  return core_.getInfoDb()->findNode(kPath) != nullptr;
}

void CaptureBrokenStatusIssue::clear() {
  score::StatusDb* db = core_.getInfoDb();
  if (!db->findNode(kPath)) return;
  db->removeNode(kPath, &owner_);
  score::StatusDbNode* issues = db->findNode(kIssuesPath);
  if (issues && issues->owner == &owner_ && issues->children.empty())
    db->removeNode(kIssuesPath, &owner_);
  db->notifyUnlessBatch();
}

void CaptureBrokenStatusIssue::set(bool broken) {
  clear();
  if (!broken) return;
  score::StatusDb* db = core_.getInfoDb();
  if (!db->findNode(kIssuesPath)) {
    auto issues = db->openNode(kIssuesPath, 0, &owner_, false);
  }
  auto node = db->openNode(kPath, 0, &owner_, true);
  node->setText(LOC_TEXT("smisc_capturebroken_title"));
  node->setData("desc", LOC_TEXT("smisc_capturebroken_desc_tx"));
  node->setData("sol", LOC_TEXT("smisc_capturebroken_sol_tx"));
  node->setData("level", std::to_string(kLevel).c_str());
  node->setData("linkKind", std::to_string(kLinkSetting).c_str());
  node->setData("link", "expert/CaptureMethod");
}

void CaptureBrokenStatusIssue::attached(io::MsgIpc*) {
  reader_.reset();
}

bool CaptureBrokenStatusIssue::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::FromAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  if (auto* m = std::get_if<agent::AgentCaptureBroken>(&msg)) set(m->broken);
  return true;
}

}  // namespace smisc
