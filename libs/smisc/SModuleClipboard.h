#pragma once

// The desktop's clipboard and bell, which the UI program looks after, joined
// to the viewers over the core's UI channel: viewer clipboard text goes to
// the UI program as "clientCutText" (and nowhere else), its "serverCutText"
// goes to the viewers, and its "bell" rings them.

#include <cstdint>
#include <string>

#include "io/MsgIpc.h"
#include "rfb/InputFilter.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace rdr {
class InStream;
}

namespace smisc {

// Collects one "serverCutText" body (u32 length and text) across partial
// reads. Storage grows with the bytes that arrived, never with the length
// announced; a text above the limit is read through and dropped.
class CutTextReader {
 public:
  enum Result { kIncomplete, kComplete, kDropped };

  // maxLength: the longest text kept. A length of 2^31 or more raises
  // plat::ProtocolError "serverCutText too long"; bytes missing at the end of
  // the message raise what the stream raises. Repeated calls resume.
  Result read(rdr::InStream& in, int maxLength);
  // The text after kComplete, until reset.
  const std::string& text() const { return text_; }
  void reset();
  bool busy() const { return busy_; }

 private:
  std::string text_;
  uint32_t length_ = 0;
  uint32_t got_ = 0;
  bool busy_ = false;
  bool dropping_ = false;
};

class SModuleClipboard : public score::SModule,
                         public rfb::InputFilter,
                         private io::MsgIpc::Reader {
 public:
  // Reads "serverCutText" on the UI channel and joins the server's input
  // filters at their end.
  explicit SModuleClipboard(score::SModuleMgr* core);
  ~SModuleClipboard() override;

  // rfb::InputFilter: the text goes to the UI program only.
  void clientCutText(uint32_t length, const char* text) override;
  // "enableClipboard".
  void updateStatus(score::SModuleMgr* core) override;
  void uiConnected(bool connected) override;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void attached(io::MsgIpc* ipc) override;

  CutTextReader reader_;
};

class SModuleBell : public score::SModule, private io::MsgIpc::Reader {
 public:
  explicit SModuleBell(score::SModuleMgr* core);
  ~SModuleBell() override;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
};

// "Clipboard": one SModuleClipboard per core.
class SFeatureClipboard : public score::SFeature {
 public:
  explicit SFeatureClipboard(score::SFeatureManager* manager)
      : score::SFeature("Clipboard", manager) {}
  score::SModule* createModule(score::SModuleMgr* core) override;
};

// "Bell": one SModuleBell per core.
class SFeatureBell : public score::SFeature {
 public:
  explicit SFeatureBell(score::SFeatureManager* manager) : score::SFeature("Bell", manager) {}
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace smisc
