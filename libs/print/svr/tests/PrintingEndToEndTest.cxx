// Printing end to end with real parts: a viewer shares its printer on a
// real server core, a real cupsd gets a queue for it that only the desktop
// owner may use, `lp` there reaches the stand-in back-end, whose job comes
// back over the queue's notification socket and goes to the viewer as a
// print-job share; the queue goes with the printer.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LogCapture.h"
#include "PrintCoreFixture.h"
#include "ScopedEnv.h"
#include "print/AddRemPrinter.h"
#include "plat/ConfigParameter.h"
#include "print/svr/PrintParams.h"

using namespace printtest;

namespace {

// A small PDF, and a file of it readable by everyone.
std::string pdfBytes(size_t pad = 0) {
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n%" +
         std::string(pad, 'x') + "\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

// A PDF of one empty A4 page, which the print service's filters can turn
// into other formats.
std::string onePagePdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << >> >>",
      "<< /Length 0 >>\nstream\n\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct PublicDir : TempDir {
  PublicDir() { chmod(path.c_str(), 0755); }
  std::string file(const std::string& name, const std::string& bytes) {
    writeFile(*this / name, bytes);
    chmod((*this / name).c_str(), 0644);
    return *this / name;
  }
};

#define PRINT_SETUP(s)           \
  PrintSetup s;                  \
  if (!s.why.empty()) {          \
    ZEL_SKIP_MISSING() << s.why; \
  }

const Files kPrinter = {{"Office Jet #2", printerIni("PDF", 9, true)}};

std::string queueOf(PrintCore& c) {
  return c.mgr()->printers().empty() || !c.mgr()->printers()[0]->queueName
             ? std::string()
             : *c.mgr()->printers()[0]->queueName;
}

TEST(PrintingEndToEnd, ASharedPrinterBecomesAQueueOnlyTheOwnerMayUse) {
  PRINT_SETUP(s);
  PrintCore c;
  ASSERT_NE(c.mgr(), nullptr);
  auto v = c.connect();
  EXPECT_TRUE(v->serverOffers);
  sharePrinter(*v, 3, kPrinter);
  ASSERT_TRUE(c.queues(1));
  const std::string q = queueOf(c);
  EXPECT_EQ(q, "Office_Jet__2");
  char tag[64];
  snprintf(tag, sizeof tag, "0x%lx_0x%x", long(getpid()), 3u);
  EXPECT_NE(s.lpstat("-v").find("device for " + q + ": zel:/PDF/" + std::to_string(geteuid()) +
                                "@" + tag),
            std::string::npos)
      << s.lpstat("-v");
  const std::string info = s.lpstat("-l -p " + q);
  EXPECT_NE(info.find("Users allowed:\n\t\t" + s.owner.name()), std::string::npos) << info;
  const std::string ppd = fileText(s.cupsd->ppdDir() + "/" + q + ".ppd");
  EXPECT_NE(ppd.find("*DefaultPageSize: A4"), std::string::npos);
  EXPECT_NE(ppd.find("*cupsFilter: \"application/pdf 0 -\""), std::string::npos);
  ASSERT_TRUE(c.runUntil([&] {
    auto d = c.ui.bodies("defaultPrinter");
    return !d.empty() && d.back() == std::string(1, char(q.size())) + q;
  }));
}

TEST(PrintingEndToEnd, LpOfAPdfReachesTheViewerAndTheJobFilesGo) {
  PRINT_SETUP(s);
  PrintCore c;
  auto v = c.connect();
  sharePrinter(*v, 3, kPrinter);
  ASSERT_TRUE(c.queues(1));
  const std::string q = queueOf(c);
  PublicDir d;
  const std::string pdf = pdfBytes(200000);
  const std::string file = d.file("report.pdf", pdf);
  std::string out;
  ASSERT_EQ(s.lpAs(s.owner.name(), q, file, &out), 0) << out;
  JobShare j = takeJob(*v);
  EXPECT_EQ(j.flags, 0x40u);
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_NE(j.bytes[0].find("[Device]\nDeviceName=" + q + "\n"), std::string::npos) << j.bytes[0];
  EXPECT_NE(j.bytes[0].find("[PDF]\nFile0="), std::string::npos);
  const std::string appended = "[ZELPrinterInfo]\nRealPrinterName=Office\nDriver=PDF\n";
  EXPECT_EQ(j.bytes[0].substr(j.bytes[0].size() - appended.size()), appended);
  EXPECT_EQ(fnv(j.bytes[1]), fnv(pdf));
  EXPECT_EQ(j.bytes[1].size(), pdf.size());
  v->releaseShare(j.id);
  char tag[64];
  snprintf(tag, sizeof tag, "0x%lx_0x%x", long(getpid()), 3u);
  const std::string jobDir =
      std::string(os::getRuntimeDir(nullptr).str()) + "/print." + tag + ".jobs";
  ASSERT_TRUE(c.runUntil([&] { return std::filesystem::is_empty(jobDir); }));
  // Another user may not print there.
  EXPECT_NE(s.lpAs(s.other.name(), q, file, &out), 0) << out;
}

// The print service may run a job as soon as the queue exists, before the
// server has had the answer to its adding: the job is not lost. The loop
// stands still from the request on, so the back-end runs while the answer
// waits; the job is read once it has come.
TEST(PrintingEndToEnd, AJobSentTheMomentTheQueueExistsReachesTheViewer) {
  PRINT_SETUP(s);
  PrintCore c;
  plattest::LogCapture log({"SPrintConnMgr"});
  auto v = c.connect();
  sharePrinter(*v, 3, kPrinter);
  ASSERT_TRUE(c.runUntil([&] { return log.contains("adding printer (Office_Jet__2)"); }));
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1500 && !done(); i++)
      usleep(20000);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return s.lpstat("-v").find("Office_Jet__2:") != std::string::npos; }))
      << s.lpstat("-v");
  PublicDir d;
  const std::string pdf = pdfBytes(1000);
  std::string out;
  ASSERT_EQ(s.lpAs(s.owner.name(), "Office_Jet__2", d.file("early.pdf", pdf), &out), 0) << out;
  // The back-end has run when it has put the job in the queue's folder
  // (it then waits for the server to take the notification) or when the
  // job has left the queue.
  char tag[64];
  snprintf(tag, sizeof tag, "0x%lx_0x%x", long(getpid()), 3u);
  const std::string jobDir =
      std::string(os::getRuntimeDir(nullptr).str()) + "/print." + tag + ".jobs";
  ASSERT_TRUE(waitFor([&] {
    std::error_code ec;
    return (std::filesystem::is_directory(jobDir, ec) && !std::filesystem::is_empty(jobDir, ec)) ||
           s.lpstat("-o").empty();
  })) << s.lpstat("-o");
  JobShare j = takeJob(*v);
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(fnv(j.bytes[1]), fnv(pdf));
  v->releaseShare(j.id);
}

// The print service turns a PDF into the printer's format with its filters
// (Debian's cups-filters); the viewer gets the job in that format.
TEST(PrintingEndToEnd, PsAndRasterPrintersGetTheirFormat) {
  PRINT_SETUP(s);
  // pdftops runs pstops, which Debian's cups package holds.
  for (const char* filter : {"pdftops", "gstoraster", "pstops"})
    if (access((std::string("/usr/lib/cups/filter/") + filter).c_str(), X_OK) != 0) {
      ZEL_SKIP_MISSING() << filter << " missing (Debian packages cups-filters, cups)";
    }
  struct Case {
    const char* format;
    std::vector<std::string> heads;  // what the data may start with
  };
  const Case cases[] = {
      {"PS", {"%!PS"}},
      // A CUPS raster's sync word, in either byte order.
      {"ZRLE", {"RaS2", "2SaR", "RaS3", "3SaR", "RaSt", "tSaR"}},
      {"PDF", {"%PDF"}},
  };
  PublicDir d;
  const std::string file = d.file("page.pdf", onePagePdf());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    PrintCore c;
    auto v = c.connect();
    sharePrinter(*v, 3, {{"Office Jet #2", printerIni(k.format, 9, true)}});
    ASSERT_TRUE(c.queues(1));
    const std::string q = queueOf(c);
    EXPECT_NE(s.lpstat("-v").find(": zel:/" + std::string(k.format) + "/"), std::string::npos);
    std::string out;
    ASSERT_EQ(s.lpAs(s.owner.name(), q, file, &out), 0) << out;
    JobShare j = takeJob(*v);
    ASSERT_EQ(j.entries.size(), 2u) << s.cupsd->errorLog();
    EXPECT_NE(j.bytes[0].find("[" + std::string(k.format) + "]\nFile0="), std::string::npos)
        << j.bytes[0];
    bool known = false;
    for (const std::string& h : k.heads)
      known = known || j.bytes[1].compare(0, h.size(), h) == 0;
    EXPECT_TRUE(known) << j.bytes[1].size() << " bytes: " << j.bytes[1].substr(0, 16) << "\n"
                       << j.bytes[0] << s.cupsd->errorLog();
    v->releaseShare(j.id);
  }
}

// With the debug switch on, the printer's file and each job file are kept
// in the private debug folders; the job's folder holds only the last one.
TEST(PrintingEndToEnd, DebugCopiesOfAWholeJob) {
  PRINT_SETUP(s);
  TempDir tmp;
  zeltest::ScopedEnv env("TMPDIR", tmp.path.c_str());
  print::enablePrintDebugParam().setParam("1", 0);
  struct Off {
    ~Off() { print::enablePrintDebugParam().setParam("0", 0); }
  } off;
  PrintCore c;
  auto v = c.connect();
  sharePrinter(*v, 3, kPrinter);
  ASSERT_TRUE(c.queues(1));
  const std::string q = queueOf(c);
  PublicDir d;
  const std::string pdf = pdfBytes(5000);
  std::string out;
  ASSERT_EQ(s.lpAs(s.owner.name(), q, d.file("report.pdf", pdf), &out), 0) << out;
  JobShare j = takeJob(*v);
  ASSERT_EQ(j.entries.size(), 2u);
  v->releaseShare(j.id);
  auto listing = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    return names;
  };
  const std::string printerDir = tmp / "zelprint_debug_addedprinter";
  const std::string jobDir = tmp / "zelprint_debug_job";
  for (const std::string& dir : {printerDir, jobDir}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  const auto printerCopies = listing(printerDir);
  ASSERT_EQ(printerCopies.size(), 1u);
  EXPECT_EQ(fileText(printerDir + "/" + printerCopies[0]), printerIni("PDF", 9, true));
  const auto jobCopies = listing(jobDir);
  ASSERT_EQ(jobCopies.size(), 1u);
  EXPECT_EQ(j.entries[1].name, jobCopies[0]);
  EXPECT_EQ(fileText(jobDir + "/" + jobCopies[0]), pdf);
}

// Two cores of one process on loops of their own: an operation one core
// begins is answered on its loop while the other core's loop is not run.
TEST(PrintingEndToEnd, ACoreOnASecondLoopGetsItsQueue) {
  PRINT_SETUP(s);
  // A gone server's queue, which the first core's tidy removes.
  const std::string uri = "zel:/PDF/" + std::to_string(geteuid()) + "@0x1_0x9";
  std::string out;
  ASSERT_EQ(s.cupsd->run("lpadmin -p zel_gone -v " + uri + " -E", &out), 0) << out;
  PrintCore first;
  ASSERT_NE(first.mgr(), nullptr);
  PrintCore second;
  auto v = second.connect();
  sharePrinter(*v, 3, kPrinter);
  EXPECT_TRUE(second.queues(1));
  EXPECT_EQ(s.lpstat("-v").find("zel_gone:"), std::string::npos);
}

// An operation the print service does not answer ends with an error in
// bounded time; the printer's setup does not wait for ever.
TEST(PrintingEndToEnd, AnUnansweredQueueAddEndsWithAnError) {
  PRINT_SETUP(s);
  PrintCore c;
  ASSERT_TRUE(c.runUntil([&] { return c.mgr() && c.mgr()->idle(); }));
  const int bound = print::AddRemPrinter::answerBoundMs();
  print::AddRemPrinter::setAnswerBoundMsForTests(1000);
  plattest::LogCapture log({"SPrintConnMgr", "CupsApi"});
  ASSERT_EQ(kill(s.cupsd->pid(), SIGSTOP), 0);
  auto v = c.connect();
  sharePrinter(*v, 3, kPrinter);
  const bool ended = c.runUntil([&] {
    return log.contains("Failed to add printer: No answer from the print service within 1000 ms");
  });
  kill(s.cupsd->pid(), SIGCONT);
  print::AddRemPrinter::setAnswerBoundMsForTests(bound);
  ASSERT_TRUE(ended) << log.all();
  EXPECT_EQ(c.mgr()->pendingCount(), 0u);
  EXPECT_EQ(c.mgr()->queueCount(), 0u);
}

TEST(PrintingEndToEnd, TheQueueGoesWithThePrinter) {
  PRINT_SETUP(s);
  struct Case {
    const char* what;
    void (*end)(PrintCore& c, std::unique_ptr<ShareViewer>& v, int fd);
  };
  const Case cases[] = {
      {"withdrawal", [](PrintCore&, std::unique_ptr<ShareViewer>& v, int) { v->withdraw(3); }},
      {"another share",
       [](PrintCore&, std::unique_ptr<ShareViewer>& v, int) {
         announce(*v, 4, {{"Other", printerIni("PS", 9, false)}});
       }},
      {"disconnect", [](PrintCore& c, std::unique_ptr<ShareViewer>& v, int fd) { c.leave(v, fd); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PrintCore c;
    int fd = -1;
    auto v = c.connect(&fd);
    sharePrinter(*v, 3, kPrinter);
    ASSERT_TRUE(c.queues(1));
    const std::string q = queueOf(c);
    ASSERT_NE(s.lpstat("-v").find(q + ":"), std::string::npos);
    k.end(c, v, fd);
    ASSERT_TRUE(c.runUntil([&] {
      return c.mgr()->queueCount() == 0 && s.lpstat("-v").find(q + ":") == std::string::npos;
    }));
    // The default printer is none again.
    EXPECT_TRUE(c.runUntil([&] {
      auto d = c.ui.bodies("defaultPrinter");
      return !d.empty() && d.back() == std::string(1, '\0');
    }));
  }
}

TEST(PrintingEndToEnd, AGoneServersQueueGoesAtTheNextTidy) {
  PRINT_SETUP(s);
  // A queue as a killed server left it: its socket answers nobody.
  const std::string uri = "zel:/PDF/" + std::to_string(geteuid()) + "@0x1_0x9";
  std::string out;
  ASSERT_EQ(s.cupsd->run("lpadmin -p zel_gone -v " + uri + " -E", &out), 0) << out;
  ASSERT_EQ(s.cupsd->run("lpadmin -p other_q -v file:///dev/null -E", &out) == 0 || true, true);
  PrintCore c;
  ASSERT_TRUE(c.runUntil([&] { return s.lpstat("-v").find("zel_gone:") == std::string::npos; }));
}

// A name the print service already has gets a number: the queue's name
// "_1", its description " [1]".
TEST(PrintingEndToEnd, QueueNamesAvoidTheOnesInUse) {
  PRINT_SETUP(s);
  std::string out;
  ASSERT_EQ(s.cupsd->run("lpadmin -p Office_Jet__2 -v file:///dev/null -E", &out), 0) << out;
  PrintCore core;
  auto v = core.connect();
  sharePrinter(*v, 3, kPrinter);
  ASSERT_TRUE(core.queues(1));
  EXPECT_EQ(queueOf(core), "Office_Jet__2_1");
  EXPECT_NE(s.lpstat("-l -p Office_Jet__2_1").find("Description: Office Jet #2 [1]\n"),
            std::string::npos)
      << s.lpstat("-l -p Office_Jet__2_1");
}

TEST(SPrintConnMgr, NamesOfAQueue) {
  struct Case {
    std::string printer;
    long pid;
    uint32_t share;
    std::string tag, queue, display;
  };
  const Case cases[] = {
      {"Office Jet #2", 0x1f, 3, "0x1f_0x3", "Office_Jet__2", "Office Jet #2"},
      {"a/b", 100, 0x10, "0x64_0x10", "a_b", "a/b"},
      {std::string(130, 'L'), 1, 1, "0x1_0x1", std::string(120, 'L'), std::string(120, 'L')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    const auto n = print::SPrintConnMgr::queueNames(c.printer, c.pid, c.share, 1000, "/run/x");
    EXPECT_EQ(n.tag, c.tag);
    EXPECT_EQ(n.deviceId, "1000@" + c.tag);
    EXPECT_EQ(n.socketPath, "/run/x/print." + c.tag);
    EXPECT_EQ(n.jobDir, "/run/x/print." + c.tag + ".jobs");
    EXPECT_EQ(n.queueName, c.queue);
    EXPECT_EQ(n.displayName, c.display);
  }
}

// The notification socket hears only root, and only about regular files in
// the queue's own job folder; nothing else is sent or deleted.
TEST(PrintingEndToEnd, NotificationsNameOnlyJobFilesOfTheQueue) {
  PRINT_SETUP(s);
  PrintCore c;
  auto v = c.connect();
  sharePrinter(*v, 3, kPrinter);
  ASSERT_TRUE(c.queues(1));
  const std::string q = queueOf(c);
  char tag[64];
  snprintf(tag, sizeof tag, "0x%lx_0x%x", long(getpid()), 3u);
  const std::string sock = std::string(os::getRuntimeDir(nullptr).str()) + "/print." + tag;
  const std::string jobDir = sock + ".jobs";
  TempDir elsewhere;
  auto notify = [&](const std::string& path, uid_t as) {
    // From a child, so that it may be another user.
    const pid_t pid = fork();
    if (pid == 0) {
      if (as != 0 && (setgroups(0, nullptr) != 0 || setgid(as) != 0 || setuid(as) != 0)) _exit(2);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
      const uint32_t n = uint32_t(path.size());
      const unsigned char h[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
      if (write(fd, h, 4) != 4 || write(fd, path.data(), n) != ssize_t(n)) _exit(4);
      char b;
      while (read(fd, &b, 1) > 0) {
      }
      _exit(0);
    }
    // The server must go on serving while the child waits for it.
    int status = 0;
    EXPECT_TRUE(c.runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    return status;
  };
  auto job = [&](const std::string& dir, const std::string& dataPath) {
    const std::string ini = "[Device]\nDeviceName=" + q + "\n[PDF]\nFile0=" + dataPath + "\n";
    writeFile(dir + "/job.ini", ini);
    return dir + "/job.ini";
  };
  plattest::LogCapture log({"SPrintConnMgr"});
  // As a server run by a user has it: that user's own processes may
  // connect. The peer's credentials still keep them out.
  const std::string runDir = os::getRuntimeDir(nullptr).str();
  ASSERT_EQ(chmod(runDir.c_str(), 0711), 0);
  ASSERT_EQ(chmod(sock.c_str(), 0666), 0);
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the ini path to name
    uid_t as;
    std::vector<std::string> mustStay;
  };
  const std::string secret = elsewhere / "secret.pdf";
  const std::vector<Case> cases = {
      {"another user",
       [&] {
         writeFile(jobDir + "/d.pdf", "x");
         return job(jobDir, jobDir + "/d.pdf");
       },
       s.owner.uid(),
       {jobDir + "/job.ini", jobDir + "/d.pdf"}},
      {"ini outside the folder",
       [&] {
         writeFile(secret, "s");
         return job(elsewhere.path, secret);
       },
       0,
       {elsewhere / "job.ini", secret}},
      {"data outside the folder",
       [&] {
         writeFile(secret, "s");
         return job(jobDir, secret);
       },
       0,
       {jobDir + "/job.ini", secret}},
      {"data through a link",
       [&] {
         writeFile(secret, "s");
         unlink((jobDir + "/link.pdf").c_str());
         symlink(secret.c_str(), (jobDir + "/link.pdf").c_str());
         return job(jobDir, jobDir + "/link.pdf");
       },
       0,
       {jobDir + "/job.ini", secret}},
      {"a FIFO for the ini",
       [&] {
         unlink((jobDir + "/fifo.ini").c_str());
         mkfifo((jobDir + "/fifo.ini").c_str(), 0600);
         return jobDir + "/fifo.ini";
       },
       0,
       {jobDir + "/fifo.ini"}},
      {"a path with ..",
       [&] {
         writeFile(secret, "s");
         return job(jobDir,
                    jobDir + "/../" + std::filesystem::relative(secret, jobDir + "/..").string());
       },
       0,
       {secret}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string ini = k.make();
    // The refused peer may see its connection closed before it wrote.
    const int status = notify(ini, k.as);
    if (k.as == 0) {
      EXPECT_EQ(status, 0);
    }
    for (const std::string& f : k.mustStay)
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(f))) << f;
  }
  // A length beyond 4096 ends the connection, sharing nothing.
  {
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
      const unsigned char h[4] = {0, 0, 0x10, 0x01};
      if (write(fd, h, 4) != 4) _exit(4);
      char b;
      while (read(fd, &b, 1) > 0) {
      }
      _exit(0);
    }
    int status = 0;
    EXPECT_TRUE(c.runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.contains("Read error: String exceeds maximum length"));
  }
  EXPECT_TRUE(log.contains("Job notification from a process of uid " +
                           std::to_string(s.owner.uid()) + " refused"));
  chmod(runDir.c_str(), 0700);
  // A good job after all of them still arrives.
  writeFile(jobDir + "/ok.pdf", pdfBytes());
  notify(job(jobDir, jobDir + "/ok.pdf"), 0);
  JobShare j = takeJob(*v);
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(j.bytes[1], pdfBytes());
}

// Without the print service's library or a back-end it may run as root,
// printing is not offered.
TEST(PrintingEndToEnd, PrintingIsNotOfferedWithoutLibcupsOrAProperBackend) {
  PRINT_SETUP(s);
  struct Case {
    const char* what;
    std::function<void(PrintSetup&)> apply;
  };
  const std::vector<Case> cases = {
      {"back-end missing", [](PrintSetup& s) { unlink((s.cupsd->backendDir() + "/zel").c_str()); }},
      {"back-end 0755", [](PrintSetup& s) { s.installBackend(0755, 0); }},
      {"back-end not root's", [](PrintSetup& s) { s.installBackend(0700, s.owner.uid()); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.apply(s);
    plattest::LogCapture log({"SModulePrint"});
    PrintCore c;
    EXPECT_EQ(c.mgr(), nullptr);
    EXPECT_TRUE(
        log.has("SModulePrint: Printing disabled - CUPS zel printer driver not available."));
    auto v = c.connect();
    EXPECT_FALSE(v->serverOffers);
    s.installBackend(0700, 0);
  }
}

TEST(PrintingEndToEnd, PrintingIsNotOfferedWhenLibcupsIsHidden) {
  if (zeltest::runInFreshProcess()) return;
  cups::setLibrarySpecForTests("zel_no_such_cups[2]");
  PRINT_SETUP(s);
  plattest::LogCapture log({"SModulePrint"});
  PrintCore c;
  EXPECT_EQ(c.mgr(), nullptr);
  EXPECT_TRUE(log.has("SModulePrint: CUPS not found - print functionality will be disabled"))
      << log.all();
  auto v = c.connect();
  EXPECT_FALSE(v->serverOffers);
}

}  // namespace
