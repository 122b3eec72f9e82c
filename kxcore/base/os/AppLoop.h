#pragma once

// The application loop of the programs that run their main thread as one
// event loop: it drives the main thread's select() loop until some component
// asks it to end with an exit code.

#include <memory>

namespace io {
class FdSelectManager;
}

namespace os {

class AppLoop {
 public:
  class Impl {
   public:
    // Runs until exit is requested; returns the exit code.
    virtual int run() = 0;
    // Requests the end of run and wakes the loop.
    virtual void exit() = 0;
    virtual ~Impl();
  };

  // impl: taken over; null gives the default loop over the main thread's
  // io::FdSelectManager. Only one AppLoop may exist.
  explicit AppLoop(std::unique_ptr<Impl> impl = nullptr);
  virtual ~AppLoop();
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  // Finishes the log set-up, then runs the loop until exit; returns the exit
  // code. Not nestable.
  int run();
  bool isRunning() const { return running_; }

  // Stores the code and asks the running loop to end; only while it runs.
  static void exit(int code);
  static AppLoop* instance();
  static int exitCode();

 private:
  std::unique_ptr<Impl> impl_;
  bool running_ = false;
};

// The default loop: passes of its manager without time limit until exit.
class AppLoopImpl : public AppLoop::Impl {
 public:
  // manager: not owned; outlives the loop.
  explicit AppLoopImpl(io::FdSelectManager* manager);
  int run() override;
  void exit() override;

 protected:
  io::FdSelectManager* manager_;  // not owned
  bool exitRequested_ = false;
};

}  // namespace os
