// Fuzz harness of what cloud listening and the directory's polls read from
// the network: the first byte chooses a rendezvous refresh action's data,
// a "/ready" answer, or the answer to reading the server's entry. Nothing
// may abort or read out of bounds; a refresh action that reads names its
// endpoints in the cloud connections' form.

#include <cstdint>
#include <cstdlib>

#include "hostedremoteaccess/DirReaders.h"
#include "hostedremoteaccess/SModuleCloudAccess.h"
#include "hostedremoteaccess/ServerEntry.h"
#include "plat/Exception.h"
#include "plat/json/JsonParser.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

bool endpointForm(const std::string& name) {
  return name.empty() || name[0] == '[' || name.find_first_of(".:") != std::string::npos;
}

void refresh(const uint8_t* data, size_t size) {
  try {
    hostedremoteaccess::RefreshAction a = hostedremoteaccess::readRefreshAction(data, int(size));
    require(endpointForm(a.viewerEndpoint) && endpointForm(a.serverEndpoint));
  } catch (const plat::Exception&) {
  }
}

void ready(const uint8_t* data, size_t size) {
  http::HttpBody body(new plat::MBuf<unsigned char>(data, int(size)));
  try {
    hostedremoteaccess::parseReadyChanges(body, "application/json");
  } catch (const plat::Exception&) {
  }
}

void read(const uint8_t* data, size_t size) {
  try {
    plat::JsonParser parser(data, int(size));
    plat::SharedPtr<plat::JsonValue> root = plat::jsonParseBody(parser, "application/json");
    hostedremoteaccess::ServerEntry::fromJson(root->asObject());
  } catch (const plat::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  switch (data[0] % 3) {
    case 0:
      refresh(data + 1, size - 1);
      break;
    case 1:
      ready(data + 1, size - 1);
      break;
    default:
      read(data + 1, size - 1);
      break;
  }
  return 0;
}
