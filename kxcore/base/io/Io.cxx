/*
 * Implements the parts of a connection that do not depend on its transport: the named flags, the
 * transfer of its state through a stream, and defaults for optional operations. The flag helpers
 * work on a plain set, and the Io methods hand them their own. A transfer has a fixed order, flags
 * first and then unread input, so the writing and reading sides must change together.
 */
#include "io/Io.h"

#include <cstring>
#include <iterator>

#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoConnector.h"
#include "io/IoHandler.h"
#include "io/IoTransportDetails.h"
#include "io/Listener.h"
#include "plat/Exception.h"
#include "rdr/BufferedInStream.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

Io::~Io() {
  dropIoFlags(flags, "");
}
IoHandler::~IoHandler() = default;
IoAcceptor::~IoAcceptor() = default;
Listener::~Listener() = default;
IoConnected::~IoConnected() = default;
IoConnector::~IoConnector() = default;
IoTransportDetails::~IoTransportDetails() = default;

void Io::markReadable() {
  plat::fatalAssertion(
      plat::AssertionFail("Io::markReadable() not implemented for this Io", __FILE__, __LINE__));
}

void Io::addFlag(const char* name) {
  if (!hasFlag(name)) flags.emplace(name);
}

bool Io::hasFlag(const char* name) const {
  return flags.find(name) != flags.end();
}

void Io::dropFlags(const char* prefix) {
  dropIoFlags(flags, prefix);
}

void Io::writeTransferState(rdr::OutStream& os) {
  writeIoFlags(os, flags);
  if (auto* buffered = dynamic_cast<rdr::BufferedInStream*>(in)) {
    buffered->writeUnread(os);
    return;
  }
  // An Io without an input stream writes a count of zero, so the reader still finds the field.
  int n = in ? in->nUnread() : 0;
  os.writeU32(uint32_t(n));
  if (n > 0) os.writeBytes(in->getPtr(), n);
}

void Io::readTransferState(rdr::InStream& is) {
  readIoFlags(is, flags);
  if (auto* buffered = dynamic_cast<rdr::BufferedInStream*>(in)) {
    buffered->readUnread(is);
    return;
  }
  uint32_t n = is.readU32();
  if (n != 0 && !(n & 0x80000000u)) throw plat::Exception("Too much data for InStream buffer");
}

// With an empty prefix len is 0, strncmp compares nothing and every flag matches, which is how the
// destructor clears the set.
void dropIoFlags(IoFlags& flags, const char* prefix) {
  const size_t len = strlen(prefix);
  for (auto it = flags.begin(); it != flags.end();) {
    const char* f = it->str();
    if (strncmp(f, prefix, len) != 0) {
      ++it;
      continue;
    }
    // Taken before the extract, which invalidates only iterators to the removed element.
    auto next = std::next(it);
    // A set's elements are const; the extracted node's text is ours to zero.
    auto node = flags.extract(it);
    node.value().assign(nullptr);
    it = next;
  }
}

void writeIoFlags(rdr::OutStream& os, const IoFlags& flags) {
  // The count travels in one byte, so 255 flags is the most that fits.
  PLAT_ASSERT(flags.size() < 256);
  os.writeU8(uint8_t(flags.size()));
  for (const auto& f : flags)
    os.writeString8(f.get());
}

// Adds to the flags already in the set; a name already present stays single.
void readIoFlags(rdr::InStream& is, IoFlags& flags) {
  int n = is.readU8();
  for (int i = 0; i < n; i++)
    flags.insert(is.readString8());
}

Io* IoConnector::connect() {
  throw plat::Exception("IoConnector::connect() not implemented");
}

const char* IoConnector::methodName() {
  return "<unknown method>";
}

}  // namespace io
