// The coprocess form of the queue administration: what it sends, how it
// reads the replies on the loop, and a channel that goes.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "CoprocessHarness.h"
#include "LogCapture.h"
#include "OpsOnLoop.h"
#include "plat/LogSrc.h"
#include "print/AddRemPrinter.h"
#include "print/CupsApi.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace {

// The coprocess's side: records each request's name and fields and answers
// ok for all but "printerRem", with status 0x0400 + the request's number.
class FakeCoprocess : public io::MsgIpc::Reader {
 public:
  // Both pointers are written through on each request, so what they point to has to outlive the
  // reader. One object takes all four names, which keeps the requests in a single list in the
  // order they arrive.
  FakeCoprocess(io::MsgIpc* channel, std::vector<std::string>* seen, std::mutex* mutex)
      : seen_(seen), mutex_(mutex) {
    setIpc(channel);
    for (const char* n : {"printerAdd", "printerRem", "printerSetAllowed", "printerTidy"})
      channel->addReader(n, this);
  }
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) override {
    // The fields are read by count, so this choice has to match what AddRemPrinterIpc sends under
    // each name; "printerTidy" falls to the last case, 0.
    const int fields = strcmp(name, "printerAdd") == 0          ? 6
                       : strcmp(name, "printerRem") == 0        ? 1
                       : strcmp(name, "printerSetAllowed") == 0 ? 2
                                                                : 0;
    std::string record = name;
    for (int i = 0; i < fields; ++i)
      record += "|" + in.readStdString8();
    int n;
    {
      // The number is taken under the same lock as the push, so n is this request's own place in
      // the list, counted from 1.
      std::lock_guard<std::mutex> lock(*mutex_);
      seen_->push_back(record);
      n = int(seen_->size());
    }
    rdr::OutStreamV4& out = channel->writeMsg("printerResult");
    // The ok byte goes before the status. The first request is thus answered with 1 and 0x0401,
    // and a "printerRem" that comes second with 0 and 0x0402.
    out.writeU8(strcmp(name, "printerRem") == 0 ? 0 : 1);
    out.writeU16(uint16_t(0x0400 + n));
    out.endMsg(true);
    return true;
  }

 private:
  std::vector<std::string>* seen_;  // not owned
  std::mutex* mutex_;               // not owned
};

using printtest::Answer;
using printtest::Done;

TEST(AddRemPrinterIpc, SendsEachOperationAndReadsItsReply) {
  // Declared before the coprocess so that they are destroyed after it: its reader holds pointers
  // to both.
  std::vector<std::string> seen;
  std::mutex mutex;
  coptest::Coprocess cop(
      [&](io::MsgIpc* c) { return coptest::keep<FakeCoprocess>(c, &seen, &mutex); });
  cop.channel.setPaused(false);
  print::AddRemPrinterIpc ipc(&cop.channel);
  // Longer than the 255 bytes a name arrives with: the expected record below holds 255 of the 300
  // letters, so the name is cut and the fields after it still line up.
  const std::string longName(300, 'q');
  Answer a = printtest::onLoop(cop.loop, [&](Done d) {
    return ipc.beginAdd(longName, "info", "/tmp/p.ppd", "1000@tag", "alice", "PDF", d);
  });
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, 0x401u);
  a = printtest::onLoop(cop.loop, [&](Done d) { return ipc.beginRem("q1", d); });
  // A refusal is still a reply: ok is false, yet the status the coprocess sent comes through.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, 0x402u);
  a = printtest::onLoop(cop.loop, [&](Done d) { return ipc.beginSetAllowed("q1", "bob", d); });
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, 0x403u);
  printtest::onLoop(cop.loop, [&](Done d) { return ipc.beginTidy(d); });
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "printerAdd|" + std::string(255, 'q') + "|info|/tmp/p.ppd|1000@tag|alice|PDF",
                      "printerRem|q1", "printerSetAllowed|q1|bob", "printerTidy"}));
}

TEST(AddRemPrinterIpc, LoopOperationsAnswerInOrderAndCancelledOnesStaySilent) {
  std::vector<std::string> seen;
  std::mutex mutex;
  coptest::Coprocess cop(
      [&](io::MsgIpc* c) { return coptest::keep<FakeCoprocess>(c, &seen, &mutex); });
  // The server's channel reads from its loop.
  cop.channel.setPaused(false);
  print::AddRemPrinterIpc ipc(&cop.channel);
  std::vector<std::string> answers;
  auto note = [&](const char* what) {
    // The label is captured by value because the parameter is gone once note returns; the list is
    // shared by reference, so its order is the order of the answers.
    return [&, what](bool ok, uint32_t status, std::exception_ptr error) {
      answers.push_back(std::string(what) + (ok ? " ok " : " failed ") + std::to_string(status) +
                        (error ? " error" : ""));
    };
  };
  auto a = ipc.beginAdd("q", "", "/p", "1@t", "u", "PS", note("add"));
  auto cancelled = ipc.beginSetAllowed("q", "v", note("cancelled"));
  // Dropping the handle silences the answer but does not take the request back: the coprocess
  // still counts it as its second.
  cancelled.reset();
  auto b = ipc.beginRem("q", note("rem"));
  auto allowed = ipc.beginSetAllowed("q", "w", note("allowed"));
  auto c = ipc.beginTidy(note("tidy"));
  // A lost answer ends the loop after 30 seconds and shows up as a failed comparison instead of a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answers.size() < 4 && std::chrono::steady_clock::now() < deadline)
    cop.loop.processEvents(100);
  // The statuses are 0x0400 + n in decimal: 1025 for the first request, then 1027, because 1026
  // went to the cancelled one.
  EXPECT_EQ(answers, (std::vector<std::string>{"add ok 1025", "rem failed 1027", "allowed ok 1028",
                                               "tidy ok 1029"}));
}

TEST(AddRemPrinterIpc, ChannelThatGoesFailsWhatIsUnderWay) {
  // A coprocess that reads the requests and never answers.
  struct Silent : io::MsgIpc::Reader {
    explicit Silent(io::MsgIpc* channel) {
      setIpc(channel);
      channel->addReader("printerAdd", this);
    }
    // Returning true without writing a reply leaves the operation waiting until the channel goes.
    bool processMsg(const char*, rdr::InStream&, io::MsgIpc*) override { return true; }
  };
  coptest::Coprocess cop([&](io::MsgIpc* c) { return coptest::keep<Silent>(c); });
  cop.channel.setPaused(false);
  print::AddRemPrinterIpc ipc(&cop.channel);
  std::vector<std::string> answers;
  // The handle is kept although nothing reads it, since letting it go would cancel the callback.
  auto a =
      ipc.beginAdd("q", "", "", "1@t", "u", "PS", [&](bool ok, uint32_t, std::exception_ptr error) {
        answers.push_back(std::string(ok ? "ok" : "failed") + (error ? " error" : ""));
      });
  cop.stop();
  // No turn of the loop comes between the stop and this check, so the failure has to be told by
  // the time stop() returns.
  EXPECT_EQ(answers, std::vector<std::string>{"failed error"});
  // Asked afterwards, an operation fails on the loop.
  const Answer after = printtest::onLoop(cop.loop, [&](Done d) { return ipc.beginRem("q", d); });
  EXPECT_FALSE(after.ok);
  EXPECT_TRUE(after.error);
}

TEST(CupsApi, MissingLibraryIsReported) {
  static plat::LogSrc log("PrintTestSource");
  plattest::LogCapture capture({"PrintTestSource"}, 100);
  cups::reportMissing(log, "Function cupsServer not found in cups[2] library");
  EXPECT_EQ(capture.lines,
            (std::vector<std::string>{
                "PrintTestSource: Function cupsServer not found in cups[2] library",
                "PrintTestSource: CUPS not found - print functionality will be disabled"}));
  // The missing function is logged at 100 and the summary at 30, so the capture has to be opened
  // at 100 to see both.
  EXPECT_EQ(capture.levels, (std::vector<int>{100, 30}));
}

}  // namespace
