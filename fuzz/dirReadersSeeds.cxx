// Seeds of the directory readers' harness: refusal bodies, directory
// entries as JSON, and entries in the stream form with an empty and a full
// map.

#include <cstdint>
#include <string>
#include <vector>

#include "hostedremoteaccess/ServerEntry.h"
#include "rdr/MemOutStream.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string streamSeed(int entries) {
  hostedremoteaccess::ServerEntry e;
  e.entryId = plat::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  e.serverId = "s1";
  e.name = "pc";
  for (int i = 0; i < entries; i++)
    e.data["k" + std::to_string(i)] = "v";
  rdr::MemOutStream out;
  e.write(out);
  return std::string(1, '\0') + std::string(reinterpret_cast<const char*>(out.data()),
                                            size_t(out.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {
      "\x01{\"errors\":[{\"code\":\"NameLimitReached\"},{\"field\":\"name\"}]}",
      "\x01{\"errors\":[{\"code\":1}]}",
      "\x01{\"entryId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"serverId\":\"s\",\"name\":\"n\","
      "\"teamId\":\"t\",\"serverPrincipal\":\"p\",\"data\":{\"a\":\"1\",\"b\":[\"x\",\"y\"],\"c\":2}}",
      "\x01{\"entryId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"host\":\"h\",\"name\":\"n\","
      "\"teamId\":\"t\"}",
      streamSeed(0),
      streamSeed(3),
      streamSeed(1024),
  };
}
