#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "TempDir.h"
#include "plat/FileOps.h"
#include "plat/LogDest.h"
#include "plat/LogParam.h"

// A named destination that records the texts it is given; the Log text
// "Localize:capture:<level>" sends the library's lines to it.
class CaptureDest : public plat::LogDest {
 public:
  explicit CaptureDest(int level) : plat::LogDest("capture") {
    plat::setLogParam(("Localize:capture:" + std::to_string(level)).c_str());
  }
  void write(int, const char*, const char* text) override { texts.push_back(text); }
  bool isReady() override { return true; }
  std::vector<std::string> texts;
};

// A fresh directory, removed with everything in it.
class TestDir : public zeltest::TempDir {
 public:
  TestDir() : TempDir("zel-loc") {}
  void write(const std::string& name, const std::string& contents) const {
    std::string p = *this / name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, contents.data(), contents.size());
      close(fd);
    }
  }
};
