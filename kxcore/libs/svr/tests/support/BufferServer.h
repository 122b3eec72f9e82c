#pragma once

// What a desktop under test reports to: its buffer goes to the shared
// desktop, as the RFB server passes it on; everything else is dropped.

#include "agent/SServer.h"
#include "svr/SharedDesktop.h"

namespace svrtest {

class BufferServer : public agent::SServer {
 public:
  void setPixelBuffer(rfb::PixelBuffer* pb) override { shared->setPixelBuffer(pb); }
  void setColourMapEntries(int, int) override {}
  void serverCutText(uint32_t, const char*) override {}
  void bell() override {}
  bool isUpdateWanted() override { return false; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void addUpdate(const rfb::UpdateInfo&) override {}
  void setCursor(const rfb::Cursor*) override {}
  void setCursorPos(const plat::Point&) override {}
  void setName(const char*) override {}
  void localInputStarted() override {}
  void setBlankRegion(const rfb::Region&) override {}

  svr::SharedDesktop* shared = nullptr;  // not owned
};

}  // namespace svrtest
