#pragma once

// Where log sources put their messages. Destinations with a name ("stderr",
// "file", "ipc", "syslog") register themselves so that Log elements can name
// them; each destination serialises its own state, since any thread may log.

#include <limits.h>
#include <stdio.h>

#include <atomic>

namespace plat {

class LogDest {
 public:
  // name: borrowed static text, or null for a destination no Log element can
  // name. A named destination is linked at the head of the registry.
  explicit LogDest(const char* name);
  virtual ~LogDest();
  LogDest(const LogDest&) = delete;
  LogDest& operator=(const LogDest&) = delete;

  virtual void write(int level, const char* srcName, const char* text) = 0;
  virtual bool isReady() = 0;

  const char* getName() const { return name_; }

  // No source admits more than this for the destination.
  int getMaxLevel() const { return maxLevel_.load(std::memory_order_relaxed); }

  // The registered destination of that name (case-insensitive), or null.
  static LogDest* find(const char* name);

 protected:
  void setMaxLevel(int level) { maxLevel_.store(level, std::memory_order_relaxed); }

 private:
  friend void printLogDests(FILE* out);

  const char* name_;
  LogDest* next_ = nullptr;  // registry link
  std::atomic<int> maxLevel_{INT_MAX};
};

// "  %s\n" for every named destination, in registry order.
void printLogDests(FILE* out);

}  // namespace plat
