#pragma once

#include <cstdint>
#include <vector>

#include "plat/NonCopyable.h"
#include "plat/String.h"
#include "rdr/ByteReader.h"

namespace rdr {
class InStream;
}

namespace rfb {

class SConnection;

// The reading side every protocol generation shares: a resumable step
// machine over the connection's input and the readers of the client
// messages common to the generations.
//
// A step returns true when it completed and has chosen the next step (the
// generation then commits the input checkpoint); a step that runs out of
// data returns false or lets rdr::BlockException through and is run again
// from the last checkpoint when more data has arrived. A reader that has
// finished its message sets the step to none.
class Proto : plat::NonCopyable {
 public:
  using Step = bool (Proto::*)();

  // conn: not owned; owns this object. is: not owned.
  Proto(SConnection& conn, rdr::InStream& is);
  virtual ~Proto();

  // Whether a sync may be sent now.
  virtual bool supportsSync();
  virtual void setStep(Step step) = 0;

  // Chooses the reader of a classic message as the next step; false when
  // type is not one for this generation.
  bool readClassicMsg(int type);

  // Readers of the messages shared by generations 4 to 6.
  bool readEnableExtension();
  bool readExtensionMessage();
  bool readClose();
  bool readSync();

  // "invalid %s%s message type %d" with the generation-5/6 phase name.
  [[noreturn]] void invalidMessageType(int phase, const char* suffix);

  int messageType() const { return msgType; }

 protected:
  // Classic readers.
  bool readSetPixelFormat();
  bool readSetEncodings();
  bool readSetEncodingsList();
  bool readFramebufferUpdateRequest();
  bool readKeyEvent();
  bool readPointerEvent();
  bool readClientCutText();

  // Runs s once; running out of input counts as not done.
  bool runStep(Step s);

  template <typename Derived>
  static Step step(bool (Derived::*fn)()) {
    return static_cast<Step>(fn);
  }

  rdr::ByteReader cutText;
  SConnection* conn;  // not owned; owns this
  rdr::InStream* is;  // not owned
  int msgType = -1;
  int maxCutText;
  plat::String extMsgName;
  bool extMsgNameRead = false;

 private:
  // The clipboard message in progress.
  bool cutTextStarted = false;
  uint32_t cutTextLength = 0;
  // The encoding list in progress.
  int encodingCount = 0;
  std::vector<int32_t> encodings;
};

}  // namespace rfb
