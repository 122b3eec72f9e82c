#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace fops {

// What the protocol says about one file or folder. The wire form is the
// order of the members below; the name of a read entry is checked as one
// path element.
class DirEntry {
 public:
  enum Flag : uint32_t {
    kDirectory = 0x1,
    kHidden = 0x2,
    kReadOnly = 0x4,
    kHasSubdirs = 0x8,   // a directory with at least one subdirectory
    kUnreadable = 0x10,  // a directory that could not be listed
  };

  // An operating-system specific attribute: a name and a byte value.
  struct OsAttr {
    std::string name;
    std::vector<uint8_t> value;
    bool operator==(const OsAttr&) const = default;
  };

  // The attribute holding the u16 mode word (type and permission bits).
  static constexpr const char* kUnixAttr = "UNIX";
  // Read limit of the name on the wire.
  static constexpr unsigned kMaxNameLength = 1024;

  plat::String name;  // null when absent
  uint64_t size = 0;
  uint64_t changeTime = 0;  // 100 ns units since 1601-01-01 UTC, as the others
  uint64_t accessTime = 0;
  uint64_t modifyTime = 0;
  uint32_t flags = 0;
  std::vector<OsAttr> osAttrs;

  bool isDirectory() const { return flags & kDirectory; }
  bool isReadOnly() const { return flags & kReadOnly; }

  // Sets (or replaces) the "UNIX" attribute with the mode's low 16 bits.
  void setUnixMode(uint32_t mode);
  // The "UNIX" value when present with exactly 2 bytes, else -1.
  int unixMode() const;
  // The mode to create the file or folder with: the "UNIX" value, else 0444
  // (file) or 0555 (folder), plus 0200 unless read-only.
  uint16_t permissionWord() const;
  // No permission bit for group or others.
  bool isPrivate() const { return (permissionWord() & 077) == 0; }

  // Raises an assertion failure for 256 or more attributes.
  void write(rdr::OutStream& out) const;
  // allowAbsentName: an empty name is taken as absent instead of refused.
  // Raises rdr::StringTooLongException for a name above the limit and
  // fops::BadPath for a name that is not one path element, unless
  // checkName is false: then the caller checks the name once the whole
  // message is read, so that it can answer the request with the refusal.
  static DirEntry read(rdr::InStream& in, bool allowAbsentName, bool checkName = true);

  bool operator==(const DirEntry& other) const;
};

using DirEntries = std::vector<DirEntry>;

// Entry lists: u32 count, then the entries.
void writeDirEntries(rdr::OutStream& out, const DirEntries& entries);
// Refuses a count of maxEntries or more (by default the _MaxDirEntries
// parameter) before reading any entry.
DirEntries readDirEntries(rdr::InStream& in, bool allowAbsentNames, int64_t maxEntries = -1);

}  // namespace fops
