// Seeds of the cloud encodings' harness: BED values of every kind (with
// back-references and unknown kinds), hosted bodies, packages, a package at
// a file's end, one after data, and an ELF file whose section holds one.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/PackageWriter.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string bytes(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

std::string package(const std::vector<std::pair<std::string, std::string>>& sections) {
  hosted::PackageWriter w;
  for (const auto& [name, data] : sections)
    w.addSection(name.c_str(), data.data(), int(data.size()));
  rdr::MemOutStream out;
  w.write(out);
  return std::string(out.data(), size_t(out.length()));
}

std::string body() {
  using namespace hosted;
  auto m = new BedMap;
  BedPtr top(m);
  m->set("rns/partial", makeBed<BedBool>(false));
  m->set("rns/correlation-id", makeBed<BedInt>(1234567890123LL));
  m->set("any/ip-address", makeBed<BedOpaque>("\xc0\xa8\x00\x01", 4));
  m->set("when", makeBed<BedTime>(plat::makeTime(2026, 1, 19, 10, 0, 53)));
  auto seq = new BedSeq;
  BedPtr seqPtr(seq);
  seq->append(makeBed<BedString>("rns/partial"));
  seq->append(makeBed<BedString>("caf\xc3\xa9"));
  const uint8_t raw[] = {0x04, 0x7F};
  seq->append(makeBed<BedUnknown>(raw, 2));
  auto unknown = new BedUnknown(9);
  BedPtr unknownPtr(unknown);
  unknown->append(makeBed<BedInt>(-1));
  seq->append(unknownPtr);
  m->set("list", seqPtr);
  auto inner = new BedMap;
  BedPtr innerPtr(inner);
  inner->set("any/rfb-psk", makeBed<BedOpaque>("0123456789abcdef", 16));
  plat::MBuf<unsigned char> app = encodeBed(*innerPtr);
  m->set("any/application-data", makeBed<BedOpaque>(app.data(), app.length()));
  m->set("any/signed-data", innerPtr);
  return bytes(encodeBed(*top));
}

// A small 64-bit ELF file: header, one section holding pkg, the table.
std::string elfWith(const std::string& pkg) {
  std::string f(64, '\0');
  memcpy(&f[0],
         "\x7f"
         "ELF\x02\x01\x01",
         7);
  uint64_t sectionOffset = 64;
  f += pkg;
  uint64_t table = f.size();
  std::string entries(128, '\0');
  uint64_t size = pkg.size();
  memcpy(&entries[64 + 24], &sectionOffset, 8);
  memcpy(&entries[64 + 32], &size, 8);
  f += entries;
  uint16_t count = 2;
  memcpy(&f[40], &table, 8);
  memcpy(&f[60], &count, 2);
  return f;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::string b = body();
  std::string pkg = package({{"vendorCfg.BootstrapConfig", b}, {"vendorCfg.Certificates", "PEM"}});
  return {
      b,
      std::string("\x01\x7f", 2),
      std::string("\xe0\x01\x04\x80\x01\x61\x80\x01\x62\x00\x01\x00\x00", 13),
      std::string("\x62\x03\xf5\x0c\xd4\x06\xa6\xe0\x00", 9),
      std::string("\xe1\x01\x03\x80\x03\x61\x62\x63\x00\x00\x00\x00", 12),
      std::string("\xe0\x01\x02\x80\x01\x61\xe1\x01\x01\xe1\x01\x01\x01\x07", 14),
      pkg,
      package({}),
      std::string(100, 'x') + pkg,
      std::string(1022, 'y') + pkg + "tail",
      elfWith(pkg),
  };
}
