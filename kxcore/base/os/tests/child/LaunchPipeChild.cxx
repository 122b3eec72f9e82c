// The child that the launch-pipe tests start: argv[1] is what to do, then
// the launch-pipe arguments and one report file.
//   echo      connect, send "hello\n", echo back one byte, write "ok" to the report
//   badhash   change the expected hash first, connect and report the error
//   noconnect exit 0 without connecting
//   uid       connect and send our euid as text

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "io/Io.h"
#include "os/LaunchedProcessPipe.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

void report(const char* path, const std::string& text) {
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "noconnect") return 0;
  char** cursor = argv + 2;
  const char* reportPath = argv[argc - 1];
  if (mode == "badhash") {
    for (char** a = cursor; *a; a++) {
      if (strcmp(*a, "-hash") == 0 && a[1]) {
        a[1][0] = a[1][0] == '0' ? '1' : '0';
        break;
      }
    }
  }
  try {
    io::IoPtr io = os::connectLaunchPipe(cursor, 1);
    reportPath = *cursor;
    if (mode == "uid") {
      std::string text = std::to_string(geteuid()) + "\n";
      io->getOutStream().writeBytes(text.data(), int(text.size()));
      io->getOutStream().flush();
    } else {
      io->getOutStream().writeBytes("hello\n", 6);
      io->getOutStream().flush();
      unsigned char c = io->getInStream().readU8();
      io->getOutStream().writeBytes(&c, 1);
      io->getOutStream().flush();
    }
    report(reportPath, "ok");
  } catch (plat::Exception& e) {
    report(reportPath, e.message());
    return 3;
  }
  return 0;
}
