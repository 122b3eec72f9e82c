#pragma once

// The destination that writes full log lines to a stdio stream: "stderr" on
// the process's standard error, "file" on the log file chosen from LogDir and
// LogFile, which is opened lazily, rotated aside on every open and pruned
// after LogKeepDays days.

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "plat/DString.h"
#include "plat/File.h"
#include "plat/LogDest.h"
#include "plat/Mutex.h"

namespace plat {

class LogDestFile : public LogDest {
 public:
  // stream: written to but not owned (standard error); null for a
  // destination that opens its file by name.
  LogDestFile(const char* name, const char* programName, FILE* stream);
  ~LogDestFile() override;

  // Opens the stream if needed and writes one line; a message that finds no
  // stream is dropped.
  void write(int level, const char* srcName, const char* text) override;
  // A file name is set or a stream is open.
  bool isReady() override;

  // Closes the current file and remembers the new path (null: none); the file
  // opens at the next message. Nothing happens for the current path.
  void setFileName(const char* path);
  std::string getFileName();

  // Opens the chosen file (making its directory, rotating the previous file
  // aside); on failure reverts to the default location when the user chose
  // one. Returns whether a stream is open.
  bool open();

 private:
  bool tryOpen(const std::string& path, char (&error)[256]);
  void closeStream();
  void writeLine(int level, const char* srcName, const char* text);

  std::string programName_;
  std::string hostName_;  // up to the first '.'
  Mutex mutex_;           // guards everything below
  bool hasFileName_ = false;
  std::string fileName_;
  DString timeText_;  // reused for every full line
  File stream_;       // standard error (not owned) or the open log file (owned)
  bool bannerWritten_ = false;
  bool colour_;
};

// Moves path aside to "<base>.<yyyymmddhhmmss>" of its last write (made
// unique with "(n)"), after deleting rotated copies in its directory that
// are older than keepDays days before now. Failures are ignored.
void rotateLogFile(const char* path, int keepDays, int64_t now);

// The product, version and platform lines written at the top of every log
// stream; replaced only when it differs.
void setLogBanner(const char* text);

// A terminal whose TERM mentions "xterm", "ansi" or "color".
bool termSupportsColour(int fd);
// "\033[%sm" with the code.
void writeAnsiColour(FILE* stream, const char* code, bool flush);

// Hex dump to standard error, 16 bytes a row with their characters; each
// row starts with the prefix when given, else its offset.
void hexDump(const void* buffer, int length, const char* firstPrefix, const char* nextPrefix);

}  // namespace plat
