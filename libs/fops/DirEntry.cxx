/*
 * Converts directory entries to and from their wire form and derives file modes from their
 * attributes. write() and read() go through the fields in the same order, so a change to one needs
 * the same change in the other. The list functions put a count in front and leave each entry to
 * those two methods. A mode travels as a two-byte attribute, which setUnixMode() stores and
 * permissionWord() turns into creation permissions, with a default when it is missing.
 */
#include "fops/DirEntry.h"

#include <climits>
#include <cstring>

#include "fops/Path.h"
#include "plat/ConfigParameter.h"

namespace fops {

namespace {

plat::IntParameter maxDirEntriesParam("_MaxDirEntries",
                                      "Maximum number of entries in a directory listing", 1048576,
                                      true, nullptr, 0, INT_MAX);

// A null name means absent and differs from an empty one; strcmp() must not be given null, so that
// case is settled first.
bool sameText(const plat::String& a, const plat::String& b) {
  if (!a.get() || !b.get()) return !a.get() && !b.get();
  return strcmp(a.get(), b.get()) == 0;
}

}  // namespace

void DirEntry::setUnixMode(uint32_t mode) {
  // High byte first, as unixMode() puts it together: 0100644 is 0x81a4, stored as 0x81, 0xa4.
  std::vector<uint8_t> value{uint8_t(mode >> 8), uint8_t(mode)};
  for (OsAttr& a : osAttrs) {
    if (a.name == kUnixAttr) {
      a.value = value;
      return;
    }
  }
  osAttrs.push_back(OsAttr{kUnixAttr, value});
}

int DirEntry::unixMode() const {
  for (const OsAttr& a : osAttrs) {
    if (a.name == kUnixAttr && a.value.size() == 2) return (a.value[0] << 8) | a.value[1];
  }
  return -1;
}

uint16_t DirEntry::permissionWord() const {
  int mode = unixMode();
  if (mode >= 0) return uint16_t(mode);
  // Without a usable mode word, a writable file gets 0444 | 0200 = 0644 and a read-only folder
  // stays at 0555.
  uint16_t word = isDirectory() ? 0555 : 0444;
  if (!isReadOnly()) word |= 0200;
  return word;
}

void DirEntry::write(rdr::OutStream& out) const {
  // The count goes out as one byte, so 256 attributes would be written as 0.
  PLAT_ASSERT_RAISE(osAttrs.size() < 256);
  out.writeString32(name.get());
  out.writeU64(size);
  out.writeU64(changeTime);
  out.writeU64(accessTime);
  out.writeU64(modifyTime);
  out.writeU32(flags);
  out.writeU8(uint8_t(osAttrs.size()));
  for (const OsAttr& a : osAttrs) {
    PLAT_ASSERT_RAISE(a.value.size() <= 0xffff);
    out.writeString8(a.name.c_str());
    out.writeU16(uint16_t(a.value.size()));
    out.writeBytes(a.value.data(), int(a.value.size()));
  }
}

DirEntry DirEntry::read(rdr::InStream& in, bool allowAbsentName, bool checkName) {
  DirEntry e;
  plat::String name = in.readString32(kMaxNameLength, true);
  if (allowAbsentName && plat::strIsEmpty(name.get())) {
    // absent
  } else {
    if (checkName) checkPathElement(name.get());
    e.name = std::move(name);
  }
  e.size = in.readU64();
  e.changeTime = in.readU64();
  e.accessTime = in.readU64();
  e.modifyTime = in.readU64();
  e.flags = in.readU32();
  int count = in.readU8();
  e.osAttrs.reserve(count);
  for (int i = 0; i < count; i++) {
    OsAttr a;
    a.name = in.readStdString8(true);
    int len = in.readU16();
    a.value.resize(len);
    if (len) {
      // readBytes() may return a pointer to the bytes elsewhere instead of filling the given
      // buffer; only then is a copy needed.
      const void* p = in.readBytes(a.value.data(), len);
      if (p != a.value.data()) memcpy(a.value.data(), p, len);
    }
    e.osAttrs.push_back(std::move(a));
  }
  return e;
}

bool DirEntry::operator==(const DirEntry& other) const {
  return sameText(name, other.name) && size == other.size && changeTime == other.changeTime &&
         accessTime == other.accessTime && modifyTime == other.modifyTime && flags == other.flags &&
         osAttrs == other.osAttrs;
}

void writeDirEntries(rdr::OutStream& out, const DirEntries& entries) {
  PLAT_ASSERT_RAISE(entries.size() <= UINT32_MAX);
  out.writeU32(uint32_t(entries.size()));
  for (const DirEntry& e : entries)
    e.write(out);
}

DirEntries readDirEntries(rdr::InStream& in, bool allowAbsentNames, int64_t maxEntries) {
  int64_t maxDirEntries = maxEntries >= 0 ? maxEntries : maxDirEntriesParam.getValue();
  // Taken as signed, a count of 0x80000000 or more turns negative and fails the range check.
  int64_t count = int32_t(in.readU32());
  // The count comes from the peer: a failure of the message, never an abort.
  PLAT_ASSERT_RAISE(count >= 0 && count < maxDirEntries);
  // No reserve: the count is only believed as far as entries arrive.
  DirEntries entries;
  for (int64_t i = 0; i < count; i++)
    entries.push_back(DirEntry::read(in, allowAbsentNames));
  return entries;
}

}  // namespace fops
