// The benchmark programs' main: Google Benchmark's own, except that a run
// that could not measure (SkipWithError: a time-out, no update, a daemon
// that did not start) makes the program exit 1 after the report, so that
// no script takes a missing figure for a measured one.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Passes every report on to the reporter the command line chose and notes
// the runs that ended in an error.
class FailureNotingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit FailureNotingReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown)
      : shown_(std::move(shown)) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) failed_ = true;
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }
  bool failed() const { return failed_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> shown_;
  bool failed_ = false;
};

// The value of --name=value or --name value on the command line, or "".
std::string flagValue(int argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg.rfind(prefix + "=", 0) == 0) return arg.substr(prefix.size() + 1);
    if (arg == prefix) return i + 1 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : "true";
  }
  return "";
}

bool truthy(const std::string& v) {
  return v == "true" || v == "1" || v == "yes" || v == "on";
}

// The display reporter Google Benchmark itself would choose for these
// flags: console (coloured on a terminal), JSON or CSV.
std::unique_ptr<benchmark::BenchmarkReporter> shownReporter(int argc, char** argv) {
  const std::string format = flagValue(argc, argv, "benchmark_format");
  if (format == "json") return std::make_unique<benchmark::JSONReporter>();
  if (format == "csv") {
    // Deprecated upstream, and still offered by its own main.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
  }
  int options = benchmark::ConsoleReporter::OO_None;
  const std::string color = flagValue(argc, argv, "benchmark_color");
  if (color.empty() || color == "auto" ? isatty(STDOUT_FILENO) != 0 : truthy(color))
    options |= benchmark::ConsoleReporter::OO_Color;
  if (truthy(flagValue(argc, argv, "benchmark_counters_tabular")))
    options |= benchmark::ConsoleReporter::OO_Tabular;
  return std::make_unique<benchmark::ConsoleReporter>(
      benchmark::ConsoleReporter::OutputOptions(options));
}

}  // namespace

int main(int argc, char** argv) {
  FailureNotingReporter reporter(shownReporter(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.failed()) {
    fprintf(stderr, "a benchmark could not measure: see its error above\n");
    return 1;
  }
  return 0;
}
