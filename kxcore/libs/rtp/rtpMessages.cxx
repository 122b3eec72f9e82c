#include "rtp/rtpMessages.h"

#include "loc/BuiltInTable.h"

namespace rtp {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt. "%S" is the
// viewer's address. The playback text is for the other direction, which
// these programs do not use.
const loc::BuiltInText kMessages[] = {
    {"rtp_remote_capture_for", "Remote-Erfassung von %S", "Captura remota para %S",
     "Capture à distance pour %S", "Remote capture for %S", "Captura remota para %S"},
    {"rtp_remote_playback_from", "Remote-Audio von %S", "Audio remoto desde %S",
     "Audio à distance de %S", "Remote audio from %S", "Áudio remoto de %S"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace rtp
