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

std::string fromHex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}

// The tests' byte examples: unknown kinds kept byte for byte and each of
// the decoder's failures.
const char* const kHexSeeds[] = {
    "210080", "21ff7f", "610000000080000000", "0301", "e10100", "81020102",
    "4212345678", "230001", "04ff", "7f0102030405060708", "8203616263", "a2000141",
    "e50103017f03018000", "e18000", "e00102017f0300", "e00102e10100017f", "e0010204ff017f",
    "e0010200050101", "0000", "e1010200008000", "8002c328", "0302", "6203f5684000000000",
    "62e000000000000000", "6203f50cd406bf4000", "e001048001610101000101", "e00103", "e101ff",
    "e1417fffffff", "e14100200000", "c10100000000",
};

// One long text and many two-byte references to it.
std::string referenceFlood() {
  std::string text(4000, 'r');
  std::string s = fromHex("e121");
  const uint16_t count = 2000;
  s += char(count >> 8);
  s += char(count & 0xFF);
  s += fromHex("a0");
  s += char(text.size() >> 8);
  s += char(text.size() & 0xFF);
  s += text;
  for (int i = 1; i < count; i++)
    s += fromHex("0000");
  return s;
}

// A package section whose data length runs far beyond the input.
std::string overlongSection() {
  return fromHex("2ebedee000000000000000016100ffffff78");
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::string b = body();
  std::string pkg = package({{"vendorCfg.BootstrapConfig", b}, {"vendorCfg.Certificates", "PEM"}});
  std::vector<std::string> seeds = {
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
      referenceFlood(),
      overlongSection(),
  };
  for (const char* hex : kHexSeeds)
    seeds.push_back(fromHex(hex));
  return seeds;
}
