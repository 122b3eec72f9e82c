// Remote printing end to end: a 20 MB PDF printed with `lp` to a viewer
// printer's queue of a real cupsd, through the stand-in back-end, the
// queue's notification socket and the "Printing" extension of a real server
// core to a viewer on loopback that reads the job share whole; against a
// plain copy of the same file on the same disk, timed in turns (ratio), and
// the time from `lp` to the job share's offer at the viewer (p50). Needs
// root and cupsd.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "PrintCore.h"

namespace {

constexpr size_t kSize = 20u << 20;

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The yardstick: the file copied to another on the same disk.
void plainCopy(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char buf[65536];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, size_t(n)) != n) break;
  close(in);
  close(out);
}

void BM_LpToViewerAgainstPlainCopy(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (cupsd runs the back-end as root)");
    return;
  }
  std::string why;
  auto cupsd = printtest::TestCupsd::start(why);
  if (!cupsd) {
    state.SkipWithError(why.c_str());
    return;
  }
  cupsd->useFromThisProcess();
  os::setAppInfo("zelprintbench", "zel", printtest::appComponent().c_str(), nullptr, nullptr);
  std::string backend;
  printtest::installStandIn(*cupsd, 0700, 0, backend);
  // Root owns the desktop: lp runs as root.
  score::setDesktopUid(0);
  {
    printtest::PrintCore c;
    auto v = c.connect();
    printtest::sharePrinter(*v, 1, {{"Bench", printtest::printerIni("PDF", 9, false)}});
    if (!c.queues(1)) {
      state.SkipWithError("no queue");
      return;
    }
    const std::string queue = *c.mgr()->printers()[0]->queueName;
    fttest::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    const std::string pdf = dir / "big.pdf";
    fttest::writeFile(pdf, "%PDF-1.4\n" + fttest::noise(kSize - 16, 11) + "\n%%EOF\n");
    std::vector<double> copyMs, printMs, offerMs;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      plainCopy(pdf, dir / "copy.pdf");
      copyMs.push_back(msSince(t0));
      unlink((dir / "copy.pdf").c_str());

      t0 = std::chrono::steady_clock::now();
      if (cupsd->run("lp -d '" + queue + "' '" + pdf + "' >/dev/null") != 0) {
        state.SkipWithError("lp failed");
        break;
      }
      fttest::Pdu ad;
      do
        ad = v->until(1);
      while (ad.code != 0);
      offerMs.push_back(msSince(t0));
      const auto entries = v->list(ad.shareId, "", 0);
      size_t got = 0;
      for (size_t i = 0; i < entries.size(); i++)
        got += v->fetch(entries[i].name, ad.shareId, uint32_t(i + 1), false, 8u << 20,
                        size_t(entries[i].size))
                   .data.size();
      printMs.push_back(msSince(t0));
      v->releaseShare(ad.shareId);
      if (got < kSize) state.SkipWithError("short job");
    }
    const double c50 = bench::median(copyMs), p50 = bench::median(printMs);
    state.counters["copy_ms"] = c50;
    state.counters["print_ms"] = p50;
    state.counters["ratio"] = c50 > 0 ? p50 / c50 : 0;
    state.counters["offer_p50_ms"] = bench::median(offerMs);
  }
  cupsd.reset();
  const std::string cmd = "rm -rf '" + std::string(os::getRuntimeDir(nullptr).str()) + "'";
  if (std::system(cmd.c_str()) != 0) state.SkipWithError("could not remove the runtime folder");
}

}  // namespace

BENCHMARK(BM_LpToViewerAgainstPlainCopy)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
