// Seeds of the cloud listening harness: the refresh actions the rendezvous
// sends, the three "/ready" answers, and a read server entry.

#include <string>
#include <utility>
#include <vector>

#include "hosted/Bed.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string refreshSeed(const std::vector<std::pair<const char*, const char*>>& params) {
  plat::SharedPtr<hosted::BedSeq> seq(new hosted::BedSeq);
  for (const auto& [name, value] : params) {
    plat::SharedPtr<hosted::BedMap> p(new hosted::BedMap);
    p->set("any/name", hosted::makeBed<hosted::BedString>(name));
    p->set("any/value", hosted::makeBed<hosted::BedString>(value));
    seq->append(p);
  }
  hosted::BedMap m;
  m.set("any/parameters", seq);
  plat::MBuf<unsigned char> bytes = hosted::encodeBed(m);
  return std::string(1, '\0') +
         std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {
      refreshSeed({{"action", "directory-refresh"}}),
      refreshSeed({{"action", "end-connection"}, {"viewer-id", "v-1"}, {"server-id", "10.0.0.1"}}),
      "\x01{\"changes\":\"pending\"}",
      "\x01{\"changes\":\"none\"}",
      "\x01{\"changes\":\"missing\"}",
      "\x02{\"_id\":\"s1\",\"name\":\"pc\",\"team\":{\"_id\":\"t1\",\"name\":\"Team\"}}",
  };
}
