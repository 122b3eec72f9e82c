#include "score/UiCommsWriter.h"

#include <cstring>

#include "feature/Feature.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "rdr/OutStreamV4.h"
#include "score/ConnInfo.h"
#include "score/impl/utf8Cut.h"

namespace score {

namespace {

void writeText(rdr::OutStream& os, const char* text) {
  int len = text ? impl::utf8CutLength(text, int(strlen(text)), 255) : 0;
  os.writeU8(uint8_t(len));
  os.writeBytes(text, len);
}

}  // namespace

void UiCommsWriter::desktopStarted(bool inUse) {
  rdr::OutStreamV4& os = ipc_->writeMsg("desktopStarted");
  os.writeU8(inUse ? 1 : 0);
  os.endMsg(true);
}

void UiCommsWriter::addRemConn(const ConnInfo& info, bool added) {
  rdr::OutStreamV4& os = ipc_->writeMsg("addRemConn");
  writeText(os, info.userName.get());
  writeText(os, info.displayName.get());
  writeText(os, info.peerEndpoint.get());
  writeText(os, info.myEndpoint.get());
  writeText(os, info.permissions.get());
  writeText(os, info.userKind.get());
  os.writeU8(added ? 1 : 0);
  os.endMsg(true);
}

void UiCommsWriter::updateCoreStatus(uint8_t trayState, bool disableOptions, bool disableClose,
                                     bool quitOnCloseStatusDialog, int64_t timeoutMs,
                                     uint32_t notifyFlags) {
  if (timeoutMs < 0) timeoutMs = 0;
  if (timeoutMs > 2147483647) timeoutMs = 2147483647;
  rdr::OutStreamV4& os = ipc_->writeMsg("updateCoreStatus");
  os.writeU8(trayState);
  os.writeU8(disableOptions ? 1 : 0);
  os.writeU8(disableClose ? 1 : 0);
  os.writeU8(quitOnCloseStatusDialog ? 1 : 0);
  os.writeU32(uint32_t(timeoutMs));
  os.writeU32(notifyFlags);
  os.endMsg(true);
}

void UiCommsWriter::updatePrivacyStatus(uint8_t state) {
  rdr::OutStreamV4& os = ipc_->writeMsg("updatePrivacyStatus");
  os.writeU8(state);
  os.endMsg(true);
}

void UiCommsWriter::updateFeatures(const feature::FeatureManager::List& features) {
  PLAT_ASSERT(features.size() < 65536);
  rdr::OutStreamV4& os = ipc_->writeMsg("updateFeatures");
  os.writeU16(uint16_t(features.size()));
  for (const feature::Feature* f : features) {
    writeText(os, f->getName());
    os.writeU8(f->isEnabled() ? 1 : 0);
    os.writeU8(f->enabledFlag() ? 1 : 0);
  }
  os.endMsg(true);
}

void UiCommsWriter::updateFeatures(const std::map<std::string, std::pair<bool, bool>>& states) {
  PLAT_ASSERT(states.size() < 65536);
  rdr::OutStreamV4& os = ipc_->writeMsg("updateFeatures");
  os.writeU16(uint16_t(states.size()));
  for (const auto& entry : states) {
    writeText(os, entry.first.c_str());
    os.writeU8(entry.second.first ? 1 : 0);
    os.writeU8(entry.second.second ? 1 : 0);
  }
  os.endMsg(true);
}

void UiCommsWriter::showStatusDialog() {
  ipc_->writeMsg("showStatusDialog").endMsg(true);
}

void UiCommsWriter::showOptions(const char* page) {
  rdr::OutStreamV4& os = ipc_->writeMsg("showOptions");
  writeText(os, page);
  os.endMsg(true);
}

void UiCommsWriter::setServerExe(const char* programName) {
  rdr::OutStreamV4& os = ipc_->writeMsg("setServerExe");
  writeText(os, programName);
  os.endMsg(true);
}

void UiCommsWriter::resolveEvent(const char* eventPath) {
  rdr::OutStreamV4& os = ipc_->writeMsg("resolveEvent");
  writeText(os, eventPath);
  os.endMsg(true);
}

}  // namespace score
