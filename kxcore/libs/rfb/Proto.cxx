#include "rfb/Proto.h"

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rfb/ConnClose.h"
#include "rfb/PixelFormat.h"
#include "rfb/SConnection.h"
#include "rfb/protocolErrors.h"

namespace rfb {

namespace {

plat::LogSrc vlog("Proto");

plat::IntParameter maxCutTextParam("MaxCutText", "Maximum length of incoming clipboard text",
                                   262144, false, nullptr, 0, 2147483647);

const char* const kPhaseNames[] = {
    "SecInit",     "SecExchange",   "SecSetKeys", "AuthProto", "AuthWaitingKeyExDone",
    "AuthSetKeys", "AuthCompleted", "PostAuth"};

}  // namespace

Proto::Proto(SConnection& conn_, rdr::InStream& is_)
    : conn(&conn_), is(&is_), maxCutText(maxCutTextParam.getValue()) {}

Proto::~Proto() = default;

bool Proto::runStep(Step s) {
  try {
    return (this->*s)();
  } catch (rdr::BlockException&) {
    return false;
  }
}

bool Proto::supportsSync() {
  return false;
}

void Proto::invalidMessageType(int phase, const char* suffix) {
  const char* name = phase >= 0 && phase < 8 ? kPhaseNames[phase] : "";
  throwProtocolError("invalid %s%s message type %d", name, suffix ? suffix : "", msgType);
}

bool Proto::readClassicMsg(int type) {
  switch (type) {
    case 4:
      setStep(&Proto::readKeyEvent);
      return true;
    case 6:
      setStep(&Proto::readClientCutText);
      return true;
    case 2:
      setStep(&Proto::readSetEncodings);
      return true;
  }
  if (conn->majorVersion >= 6) return false;
  switch (type) {
    case 0:
      setStep(&Proto::readSetPixelFormat);
      return true;
    case 3:
      setStep(&Proto::readFramebufferUpdateRequest);
      return true;
    case 5:
      setStep(&Proto::readPointerEvent);
      return true;
  }
  return false;
}

bool Proto::readSetPixelFormat() {
  is->skip(3);
  PixelFormat pf;
  pf.read(*is);
  conn->setPixelFormat(pf);
  setStep(nullptr);
  return true;
}

// The list is taken an encoding at a time, committed as it goes, so that a
// long list never has to fit the input buffer at once.
bool Proto::readSetEncodings() {
  is->skip(1);
  encodingCount = is->readU16();
  encodings.clear();
  encodings.reserve(size_t(encodingCount));
  setStep(&Proto::readSetEncodingsList);
  return true;
}

bool Proto::readSetEncodingsList() {
  while (int(encodings.size()) < encodingCount) {
    encodings.push_back(int32_t(is->readU32()));
    is->setCheckpoint();
  }
  bool cursorFlag = false;
  if (conn->majorVersion >= 4 && !is->atEnd()) cursorFlag = is->readU8() != 0;
  conn->setEncodings(encodingCount, encodings.data(), cursorFlag);
  encodings.clear();
  encodingCount = 0;
  setStep(nullptr);
  return true;
}

bool Proto::readFramebufferUpdateRequest() {
  int x, y, w, h;
  bool incremental;
  bool withdraw = false;
  if (conn->majorVersion == 3) {
    incremental = is->readU8() != 0;
    x = is->readU16();
    y = is->readU16();
    w = is->readU16();
    h = is->readU16();
  } else {
    x = is->readU16();
    y = is->readU16();
    w = is->readU16();
    h = is->readU16();
    incremental = is->readU8() != 0;
    withdraw = is->readU8() != 0;
  }
  const plat::Point& tl = conn->viewRect.tl;
  conn->framebufferUpdateRequest(Rect(x + tl.x, y + tl.y, x + w + tl.x, y + h + tl.y), incremental,
                                 withdraw);
  setStep(nullptr);
  return true;
}

bool Proto::readKeyEvent() {
  bool down = is->readU8() != 0;
  is->skip(2);
  uint32_t key = is->readU32();
  conn->keyEvent(key, down);
  setStep(nullptr);
  return true;
}

bool Proto::readPointerEvent() {
  int mask = is->readU8();
  int x = is->readU16();
  int y = is->readU16();
  const plat::Point& tl = conn->viewRect.tl;
  conn->pointerEvent(plat::Point(x + tl.x, y + tl.y), mask, false);
  setStep(nullptr);
  return true;
}

bool Proto::readClientCutText() {
  if (!cutTextStarted) {
    is->skip(3);
    uint32_t len = is->readU32();
    if (len & 0x80000000u) throw plat::ProtocolError("CutText too long");
    if (int(len) > maxCutText) vlog.status("Clipboard text exceeds MaxCutText parameter");
    cutTextStarted = true;
    cutTextLength = len;
    // Commits the header; the text is collected across calls.
    cutText.init(*is, int(len));
  }
  if (int(cutTextLength) > maxCutText) {
    // Consumed and dropped: an oversized text must not wipe the desktop's
    // clipboard.
    if (!cutText.skip(false)) return false;
  } else if (cutTextLength == 0) {
    conn->clientCutText(0, "");
  } else {
    const void* data = cutText.getData(false);
    if (!data) return false;
    auto [len, text] = conn->textFromWire(int(cutTextLength), static_cast<const char*>(data));
    conn->clientCutText(len, text);
  }
  cutText.reset();
  cutTextStarted = false;
  cutTextLength = 0;
  setStep(nullptr);
  return true;
}

bool Proto::readEnableExtension() {
  plat::String name = conn->readString(*is);
  bool enabled = is->readU8() != 0;
  conn->peerExtensionEnabled(name.get(), enabled);
  setStep(nullptr);
  return true;
}

bool Proto::readExtensionMessage() {
  if (!extMsgNameRead) {
    extMsgName = conn->readString(*is);
    extMsgNameRead = true;
    is->setCheckpoint();
  }
  if (!conn->extensionMessage(extMsgName.get(), *is)) return false;
  extMsgNameRead = false;
  extMsgName = plat::String();
  setStep(nullptr);
  return true;
}

bool Proto::readClose() {
  plat::String reason = conn->readString(*is);
  int flag1 = is->readU8();
  int flag2 = is->atEnd() ? flag1 : is->readU8();
  plat::String type;
  if (!is->atEnd()) type = conn->readString(*is);
  ConnClose peerReason(reason.get(), type.get(),
                       ConnClose::kFromPeer | (flag1 ? ConnClose::kPeerFlag1 : 0) |
                           (flag2 ? ConnClose::kPeerFlag2 : 0));
  setStep(nullptr);
  conn->peerClosed(peerReason);
  return true;
}

bool Proto::readSync() {
  uint32_t id = is->readU32();
  bool isReply = is->readU8() != 0;
  setStep(nullptr);
  conn->handleSync(id, isReply);
  return true;
}

}  // namespace rfb
