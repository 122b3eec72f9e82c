#include "os/VtMonitor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "io/FdSelectManager.h"

namespace {

TEST(VtMonitor, VtText) {
  const std::pair<int, const char*> cases[] = {{1, "vt1"}, {12, "vt12"}, {0, ""}, {-1, ""}};
  for (auto [vt, text] : cases) {
    SCOPED_TRACE(vt);
    EXPECT_EQ(os::vtText(vt), text);
  }
}

// Without virtual terminals (a container) the VT is 0, and asking again
// gives 0 again.
TEST(VtMonitor, ActiveVtIsANumberOrNone) {
  int vt = os::getActiveVt();
  EXPECT_GE(vt, 0);
  EXPECT_EQ(os::getActiveVt(), vt);
}

struct Recorder : os::VtMonitor::Callback {
  void activeVtChanged(int vt) override { changes.push_back(vt); }
  std::vector<int> changes;
};

class VtMonitorTimed : public zeltest::FakeClock {
 protected:
  void run() {
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }
  io::FdSelectManager loop{true};
  zeltest::TempDir dir{"zel-vt"};
  int vt = 3;
};

// A file that cannot be watched: the VT is read every poll interval, and
// only changes are told.
TEST_F(VtMonitorTimed, PollsWhenTheFileCannotBeWatched) {
  plattest::LogCapture log({"virtualTerminal"});
  Recorder rec;
  os::VtMonitor monitor(&rec, 5000, {dir / "missing", [this] { return vt; }});
  EXPECT_TRUE(monitor.polling());
  EXPECT_EQ(monitor.activeVt(), 3);
  EXPECT_TRUE(log.hasTextStarting("Polling for virtual terminal. ")) << log.all();
  vt = 4;
  advanceMs(4999);
  run();
  EXPECT_TRUE(rec.changes.empty());
  advanceMs(1);
  run();
  EXPECT_EQ(rec.changes, std::vector<int>{4});
  advanceMs(5000);
  run();
  EXPECT_EQ(rec.changes, std::vector<int>{4});
  vt = 0;
  advanceMs(5000);
  run();
  EXPECT_EQ(rec.changes, (std::vector<int>{4, 0}));
  EXPECT_EQ(monitor.activeVt(), 0);
}

// A watched file: its event reads the VT again.
TEST_F(VtMonitorTimed, WatchedFileTellsOfChanges) {
  std::ofstream(dir / "active") << "tty3\n";
  Recorder rec;
  os::VtMonitor monitor(&rec, 5000, {dir / "active", [this] { return vt; }});
  EXPECT_FALSE(monitor.polling());
  monitor.readable();
  EXPECT_TRUE(rec.changes.empty());
  vt = 7;
  monitor.readable();
  EXPECT_EQ(rec.changes, std::vector<int>{7});
  // No polling behind the watch.
  vt = 8;
  advanceMs(20000);
  run();
  EXPECT_EQ(rec.changes, std::vector<int>{7});
}

// The system's own source works on any machine: watched where sysfs has the
// file, polled where it has not, VT 0 without virtual terminals.
TEST_F(VtMonitorTimed, SystemSourceNeverFails) {
  Recorder rec;
  os::VtMonitor monitor(&rec, 5000);
  EXPECT_GE(monitor.activeVt(), 0);
  advanceMs(5000);
  run();
  EXPECT_TRUE(rec.changes.empty());
}

}  // namespace
