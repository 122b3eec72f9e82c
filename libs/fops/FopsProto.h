#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fops/DataReceiver.h"
#include "fops/DataSender.h"
#include "fops/TransferId.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/NullOutStream.h"
#include "rdr/OutStream.h"
#include "rdr/StateMachine.h"

namespace fops {

// What both ends of a file-operations session share: the output discipline,
// the five data messages and the resumable reader. A fops message is its
// type (string8) and body; its end is the end of the carrying channel
// message, so the reader is fed one channel message at a time.
//
// As a DataSender and DataReceiver the engine writes the data messages to
// the peer; the incoming ones go to dataSender() and dataReceiver().
class FopsProto : public DataSender, public DataReceiver {
 public:
  // Frames outgoing messages on the channel.
  class Writer {
   public:
    virtual ~Writer() = default;
    // Opens a channel message, writes the type as string8 and returns the
    // stream for the body.
    virtual rdr::OutStream& startMsg(const char* type) = 0;
    // Closes the channel message and flushes the channel.
    virtual void endMsg() = 0;
  };

  using StateFn = bool (FopsProto::*)();

  // Chunks of this size or more are refused before any of their data is
  // read (the _FopsMaxChunkSize parameter).
  static int maxChunkSize();

  // writer: not owned, outlives the engine.
  explicit FopsProto(Writer* writer);
  ~FopsProto() override;

  // Outgoing data messages, written to the peer.
  void DataReq(const TransferId& id, uint64_t upTo) override;
  void CancelByReceiver(const TransferId& id, const plat::Exception& error) override;
  void Complete(const TransferId& id) override;
  void DataChunk(const TransferId& id, uint64_t position, uint32_t length,
                 const void* bytes) override;
  void CancelBySender(const TransferId& id, const plat::Exception& error) override;

  // The reader's current step (null: between messages).
  virtual void setState(StateFn fn);
  StateFn getState() const { return sm.getState(); }

  // Reads from the body stream of one channel message, resuming where the
  // last call stopped. True when the message is finished; false when more
  // of it is needed (the stream stands at the last checkpoint). Protocol
  // failures leave as exceptions and end the session.
  bool readMsg(rdr::InStream& in);

  // Set for good once a message was left unfinished: later messages are
  // written into a null stream.
  bool isDiscarding() const { return discarding; }

 protected:
  // Where incoming data messages go; null drops them.
  virtual DataSender* dataSender() = 0;
  virtual DataReceiver* dataReceiver() = 0;
  // Called with the type of each new message (kept in currentType()); sets
  // the next step, which may be one of the data steps through
  // startDataMessage, or null to drop the message.
  virtual void typeRead() = 0;

  // Sets the step for a data message type; false for any other type.
  bool startDataMessage(const char* type);
  static bool isDataMessage(const char* type);

  const char* currentType() const { return type.c_str(); }
  rdr::InStream& in() { return *sm.getStream(); }

  // The output discipline: a message started while the last one is still
  // open (its writing failed) or after that is written into a null stream.
  rdr::OutStream& startMsg(const char* type);
  void endMsg();

  // Error pairs: each text a string8, made valid UTF-8 when read.
  static void writeError(rdr::OutStream& out, const plat::Exception& error);
  static void readError(rdr::InStream& in, plat::String* text, plat::String* errType);

 private:
  bool readType();
  bool readDataReq();
  bool readCancelByReceiver();
  bool readComplete();
  bool readCancelBySender();
  bool readChunkHeader();
  bool readChunkData();

  Writer* writer;  // not owned
  rdr::StateMachine<FopsProto> sm;
  rdr::NullOutStream nullOut;
  bool inMessage = false;
  bool discarding = false;
  std::string type;

  // The chunk being collected.
  TransferId chunkId;
  uint64_t chunkPosition = 0;
  uint32_t chunkLength = 0;
  uint32_t chunkHave = 0;
  std::vector<uint8_t> chunkBuffer;  // kept between chunks
};

}  // namespace fops
