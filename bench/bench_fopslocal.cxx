// Storing an upload and listing a folder on the local file system, each
// beside its yardstick: the same 1 MiB pieces written straight to a new file
// with write(2), and a plain readdir with one fstatat per entry. The figures
// that matter are the ratios.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fops/LocalFileWriter.h"
#include "fops/LocalFsRoot.h"
#include "fops/Metadata.h"

namespace {

constexpr size_t kFileSize = 64 << 20;
constexpr size_t kChunk = 1 << 20;  // what the receiver hands the writer
constexpr int kEntries = 2000;

const std::string& chunk() {
  static const std::string data = [] {
    std::string s(kChunk, 0);
    for (size_t i = 0; i < s.size(); i++)
      s[i] = char(i * 131 + 7);
    return s;
  }();
  return data;
}

// A scratch folder under TMPDIR (or /tmp), removed at the end.
struct Scratch {
  Scratch() {
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fopsbench.XXXXXX";
    path = mkdtemp(t.data());
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string path;
};

void BM_StoreThroughWriter(benchmark::State& state) {
  Scratch s;
  fops::LocalFsRoot root(s.path.c_str());
  fops::DirEntry e;
  e.name = plat::String("upload.bin");
  e.size = kFileSize;
  e.setUnixMode(0100644);
  for (auto _ : state) {
    fops::LocalFileWriter w(e, root, "");
    for (size_t done = 0; done < kFileSize; done += kChunk)
      w.outStream().writeBytes(chunk().data(), kChunk);
    w.commit();
    unlink(w.name());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_StoreThroughWriter)->Unit(benchmark::kMillisecond);

void BM_StorePlainWrite(benchmark::State& state) {
  Scratch s;
  std::string path = s.path + "/upload.bin";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (size_t done = 0; done < kFileSize; done += kChunk)
      if (write(fd, chunk().data(), kChunk) != ssize_t(kChunk)) state.SkipWithError("write");
    close(fd);
    unlink(path.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_StorePlainWrite)->Unit(benchmark::kMillisecond);

const Scratch& folder() {
  static const Scratch* s = [] {
    auto* made = new Scratch;
    for (int i = 0; i < kEntries; i++) {
      std::string p = made->path + "/file" + std::to_string(i);
      close(open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    return made;
  }();
  return *s;
}

void BM_ListThroughRoot(benchmark::State& state) {
  fops::LocalFsRoot root(folder().path.c_str());
  for (auto _ : state) {
    fops::DirEntries entries = fops::list(root, "", true, true);
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_ListThroughRoot)->Unit(benchmark::kMicrosecond);

void BM_ListPlainReaddir(benchmark::State& state) {
  for (auto _ : state) {
    DIR* d = opendir(folder().path.c_str());
    int n = 0;
    while (struct dirent* e = readdir(d)) {
      struct stat st;
      n += fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_ListPlainReaddir)->Unit(benchmark::kMicrosecond);

}  // namespace
