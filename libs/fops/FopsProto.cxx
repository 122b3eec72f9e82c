/*
 * Translates between the wire and the calls of a file transfer, in both directions. Incoming,
 * readMsg() runs a state machine: readType() fetches the message type, a state chosen by it reads
 * the body, and the handler from dataSender() or dataReceiver() is called. Outgoing, methods such
 * as DataReq() write the same fields between startMsg() and endMsg(). The chunk members carry a
 * partly read data chunk from one readMsg() call to the next, while discarding and inMessage keep
 * a broken-off message from being followed by others.
 */
#include "fops/FopsProto.h"

#include <climits>
#include <cstring>

#include "fops/ErrorPair.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"

namespace fops {

namespace {

plat::LogSrc vlog("FopsProto");

plat::IntParameter maxChunkSizeParam("_FopsMaxChunkSize",
                                     "Largest file-operations data chunk accepted, in bytes",
                                     4194304, true, nullptr, 1, INT_MAX);

}  // namespace

int FopsProto::maxChunkSize() {
  return maxChunkSizeParam.getValue();
}

FopsProto::FopsProto(Writer* writer) : writer(writer), sm(this) {}

FopsProto::~FopsProto() = default;

void FopsProto::setState(StateFn fn) {
  sm.setState(fn);
}

bool FopsProto::readMsg(rdr::InStream& stream) {
  sm.setStream(&stream);
  // A state left from the last call means that a message is only partly read; it resumes there.
  if (!sm.getState()) setState(&FopsProto::readType);
  try {
    sm.run();
  } catch (...) {
    // The session ends; nothing of this message may be resumed.
    sm.setStream(nullptr);
    sm.setState(nullptr);
    throw;
  }
  sm.setStream(nullptr);
  // No state left means the message is complete; false means that more input is needed.
  return !sm.getState();
}

bool FopsProto::readType() {
  type = in().readStdString8(true);
  // Cleared before typeRead(), which can then set the state for the body; clearing it afterwards
  // would lose that choice.
  setState(nullptr);
  typeRead();
  return true;
}

// Keep in step with startDataMessage(), which picks a reader for the same five names.
bool FopsProto::isDataMessage(const char* t) {
  return strcmp(t, "DataReq") == 0 || strcmp(t, "CancelByReceiver") == 0 ||
         strcmp(t, "Complete") == 0 || strcmp(t, "DataChunk") == 0 ||
         strcmp(t, "CancelBySender") == 0;
}

bool FopsProto::startDataMessage(const char* t) {
  if (strcmp(t, "DataReq") == 0)
    setState(&FopsProto::readDataReq);
  else if (strcmp(t, "CancelByReceiver") == 0)
    setState(&FopsProto::readCancelByReceiver);
  else if (strcmp(t, "Complete") == 0)
    setState(&FopsProto::readComplete);
  else if (strcmp(t, "DataChunk") == 0)
    setState(&FopsProto::readChunkHeader);
  else if (strcmp(t, "CancelBySender") == 0)
    setState(&FopsProto::readCancelBySender);
  else
    return false;
  return true;
}

void FopsProto::readError(rdr::InStream& s, plat::String* text, plat::String* errType) {
  *text = s.readString8(true);
  *errType = s.readString8(true);
}

// Same order as readError(): message, then type.
void FopsProto::writeError(rdr::OutStream& out, const plat::Exception& error) {
  out.writeString8(error.message());
  out.writeString8(error.type());
}

bool FopsProto::readDataReq() {
  TransferId id = TransferId::read(in());
  uint64_t upTo = in().readU64();
  setState(nullptr);
  // The whole body has been read by now, so without a handler the message is dropped and the
  // stream still stands at its end.
  if (DataSender* s = dataSender()) s->DataReq(id, upTo);
  return true;
}

bool FopsProto::readCancelByReceiver() {
  TransferId id = TransferId::read(in());
  plat::String text, errType;
  readError(in(), &text, &errType);
  setState(nullptr);
  if (DataSender* s = dataSender()) s->CancelByReceiver(id, ErrorPair(text.str(), errType.str()));
  return true;
}

bool FopsProto::readComplete() {
  TransferId id = TransferId::read(in());
  setState(nullptr);
  if (DataSender* s = dataSender()) s->Complete(id);
  return true;
}

bool FopsProto::readCancelBySender() {
  TransferId id = TransferId::read(in());
  plat::String text, errType;
  readError(in(), &text, &errType);
  setState(nullptr);
  if (DataReceiver* r = dataReceiver()) r->CancelBySender(id, ErrorPair(text.str(), errType.str()));
  return true;
}

bool FopsProto::readChunkHeader() {
  TransferId id = TransferId::read(in());
  uint64_t position = in().readU64();
  // The limit itself is refused: at the default of 4194304, the largest length accepted is
  // 4194303. FileSender's chunks of at most 1048576 bytes fit below that default.
  uint32_t length = in().readU32();
  // Refused before any data is read or any room is made for it.
  if (int32_t(length) < 0 || length >= uint32_t(maxChunkSize()))
    throw plat::ProtocolError("Fops chunk too large");
  chunkId = id;
  chunkPosition = position;
  chunkLength = length;
  chunkHave = 0;
  setState(&FopsProto::readChunkData);
  return true;
}

bool FopsProto::readChunkData() {
  rdr::InStream& s = in();
  const void* bytes = nullptr;
  while (chunkHave < chunkLength) {
    // Returning false keeps the state and chunkHave, so the next readMsg() goes on with the
    // missing part.
    if (s.nUnread() == 0 && !s.check(false, 1)) return false;
    if (chunkHave == 0 && uint32_t(s.nUnread()) >= chunkLength) {
      // All of it in the stream's window: no copy.
      bytes = s.advance(int(chunkLength));
      chunkHave = chunkLength;
      break;
    }
    // With a length of 100000 and 30000 bytes at hand, those are copied and chunkHave becomes
    // 30000. From then on the rest must be copied too, as the chunk no longer lies in one piece in
    // the stream.
    if (chunkBuffer.size() < chunkLength) chunkBuffer.resize(chunkLength);
    uint32_t n = chunkLength - chunkHave;
    if (uint32_t(s.nUnread()) < n) n = uint32_t(s.nUnread());
    memcpy(chunkBuffer.data() + chunkHave, s.advance(int(n)), n);
    chunkHave += n;
    // What has been copied is never read again.
    s.setCheckpoint();
    bytes = chunkBuffer.data();
  }
  setState(nullptr);
  // A chunk of length 0 skips the loop and is delivered with null bytes.
  if (DataReceiver* r = dataReceiver()) r->DataChunk(chunkId, chunkPosition, chunkLength, bytes);
  return true;
}

rdr::OutStream& FopsProto::startMsg(const char* t) {
  // inMessage still set here means that the last message was started but not ended, for instance
  // because writing it raised. Anything sent after such a fragment could be taken for part of it,
  // so this message and, while discarding is set, later ones go to nullOut.
  if (discarding || inMessage) {
    vlog.debug("Discarding outgoing message %s", t);
    discarding = true;
    inMessage = false;
    return nullOut;
  }
  rdr::OutStream& out = writer->startMsg(t);
  inMessage = true;
  return out;
}

void FopsProto::endMsg() {
  // The fields went to nullOut, so there is nothing for the writer to send.
  if (discarding) return;
  inMessage = false;
  writer->endMsg();
}

void FopsProto::DataReq(const TransferId& id, uint64_t upTo) {
  rdr::OutStream& out = startMsg("DataReq");
  id.write(out);
  out.writeU64(upTo);
  endMsg();
}

void FopsProto::CancelByReceiver(const TransferId& id, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("CancelByReceiver");
  id.write(out);
  writeError(out, error);
  endMsg();
}

void FopsProto::Complete(const TransferId& id) {
  rdr::OutStream& out = startMsg("Complete");
  id.write(out);
  endMsg();
}

void FopsProto::DataChunk(const TransferId& id, uint64_t position, uint32_t length,
                          const void* bytes) {
  rdr::OutStream& out = startMsg("DataChunk");
  id.write(out);
  out.writeU64(position);
  out.writeU32(length);
  out.writeBytes(bytes, int(length));
  endMsg();
}

void FopsProto::CancelBySender(const TransferId& id, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("CancelBySender");
  id.write(out);
  writeError(out, error);
  endMsg();
}

}  // namespace fops
