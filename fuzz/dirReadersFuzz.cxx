// Fuzz harness of the readers of the directory's answers: the first byte
// chooses the reader. JSON bodies go to the error-code readers and, as an
// object, to the server entry's JSON reader; other inputs are the stream
// form of a server entry. Nothing may abort or read out of bounds; an entry
// that reads writes the form it was read in, apart from repeated keys.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosted/HostedException.h"
#include "hostedremoteaccess/DirReaders.h"
#include "hostedremoteaccess/ServerEntry.h"
#include "plat/Exception.h"
#include "plat/json/JsonParser.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

void json(const uint8_t* data, size_t size) {
  using namespace hostedremoteaccess;
  http::HttpBody body(new plat::MBuf<unsigned char>(data, int(size)));
  hosted::HostedException conflict(hosted::kServiceApplication, "HTTPConflict", nullptr);
  hosted::HostedException bad(hosted::kServiceApplication, "HTTPBadRequest", nullptr);
  // These never raise.
  parseErrorCodes(body, "application/json");
  parseConflictCodes(conflict, body, nullptr);
  parseBadFields(bad, body, nullptr);
  try {
    plat::JsonParser parser(data, int(size));
    plat::SharedPtr<plat::JsonValue> v = plat::jsonParseBody(parser, nullptr);
    ServerEntry e = ServerEntry::fromJson(v->asObject());
    require(e.data.size() <= size);
  } catch (const plat::Exception&) {
  }
}

void stream(const uint8_t* data, size_t size) {
  using namespace hostedremoteaccess;
  rdr::MemInStream in(data, int(size));
  ServerEntry e;
  try {
    e = ServerEntry::read(in, "team");
  } catch (const plat::Exception&) {
    return;
  }
  rdr::MemOutStream out;
  e.write(out);
  rdr::MemInStream again(out.data(), int(out.length()));
  ServerEntry back = ServerEntry::read(again, "team");
  require(back.serverId == e.serverId && back.name == e.name && back.data == e.data &&
          back.entryId == e.entryId);
  require(uint64_t(out.length()) <= in.pos());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    json(data + 1, size - 1);
  else
    stream(data + 1, size - 1);
  return 0;
}
