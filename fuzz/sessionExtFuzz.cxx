// Fuzz harness: the session extensions' messages into a real server core
// with the chat, session-recording and floor-control modules, from one
// viewer of generation 4 that announced all three (and permissions h, w, k,
// p), mixed with the UI program's messages to those modules and input.
//
// Byte 0: bit 0 RecordQuery, bit 1 FloorControlAnyUserCanTakeControl.
// Then records: u8 kind, u16 length, the body:
//   kind % 5 == 0  a "Chat" extension message
//               1  a "ScreenRecord" extension message
//               2  a "FloorControl_v2" extension message
//               3  a UI message: the body's first byte picks the name
//                  ("ChatRunning", "ChatFocus", "recordQueryResult",
//                  "recordStop"), the rest is its body
//               4  a key, pointer or clipboard event from the body
// Nothing a viewer or the UI program sends may stop the process, a
// question stays the only one of its viewer, and the chat status never has
// the focus without a running window.

#include <cstddef>
#include <cstdint>
#include <string>

#include "SessionExtFixture.h"
#include "chat/SModuleChat.h"
#include "flrCtrl/SModuleFloorControl.h"
#include "plat/Configuration.h"
#include "screenrecorder/SModuleScreenRecorder.h"

namespace {

const char* const kExt[] = {"Chat", "ScreenRecord", "FloorControl_v2"};
const char* const kUi[] = {"ChatRunning", "ChatFocus", "recordQueryResult", "recordStop"};

void setBool(const char* name, bool on) {
  plat::Configuration::global()->setParam(name, on ? "1" : "0", 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setBool("RecordQuery", data[0] & 1);
  setBool("FloorControlAnyUserCanTakeControl", data[0] & 2);
  sessionext::CoreFixture x;
  auto* chat = x.addModule(new chat::SModuleChat(x.core.get()));
  auto* rec = x.addModule(new screenrecorder::SModuleScreenRecorder(x.core.get()));
  x.addModule(new flrCtrl::SModuleFloorControl(x.core.get()));
  x.core->updateStatus();
  try {
    auto v = x.connect("fuzz", "dhwkp", 1, {"Chat", "ScreenRecord", "FloorControl_v2"});
    size_t pos = 1;
    while (pos + 3 <= size) {
      const unsigned kind = data[pos] % 5;
      size_t n = (size_t(data[pos + 1]) << 8) | data[pos + 2];
      pos += 3;
      if (n > size - pos) n = size - pos;
      const std::string body(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
      if (kind < 3) {
        v->ext(kExt[kind], body);
      } else if (kind == 3) {
        if (body.empty()) continue;
        x.uiSend(kUi[uint8_t(body[0]) % 4], body.substr(1));
      } else {
        const unsigned what = body.empty() ? 0 : uint8_t(body[0]) % 3;
        if (what == 0)
          v->c.keyEvent(body.size() > 1 && (body[1] & 1), 'a');
        else if (what == 1)
          v->c.pointerEvent(body.size() > 1 ? uint8_t(body[1]) : 0, 1, 1);
        else
          v->c.cutText(body.substr(1));
      }
      x.runFor(0);
    }
    v->sync();
    x.runFor(5);
  } catch (sessionext::ClientError&) {
    // The server closed the viewer: a refused message ends its connection.
  }
  if (rec->openQuestions() > 1) __builtin_trap();
  const uint32_t status = chat->extension().status();
  if ((status & ~3u) || ((status & 1) && !(status & 2))) __builtin_trap();
  return 0;
}
