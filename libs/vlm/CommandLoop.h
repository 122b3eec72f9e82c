#pragma once

// The loop a console command waits in: the program's application loop, or,
// where the process has none (a test driving a command), passes of the main
// thread's loop until the command asks it to end.

namespace vlm {

class CommandLoop {
 public:
  // Runs until exit; the exit code.
  int run();
  // Only while run runs.
  void exit(int code);
  // Whether the process's application loop already runs, so that a command
  // cannot wait in it.
  static bool appLoopRunning();

 private:
  bool ended_ = false;
  int code_ = 0;
};

}  // namespace vlm
