#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ft/FileAttribute.h"
#include "plat/SharedPtr.h"

struct stat;

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace ft {

// One entry of a share: its name relative to the share root ('/'-separated;
// the root itself is "/"), kind, size, times and named attributes.
class FileMetadata {
 public:
  enum Flags : uint32_t { kDirectory = 1, kHidden = 2, kReadOnly = 4 };
  // Longest name a reader accepts.
  static constexpr unsigned kMaxNameLength = 1024;
  // Marshalled size of an entry without attributes, less its name.
  static constexpr int kFixedMarshalledSize = 44;

  FileMetadata() = default;
  FileMetadata(const char* name, uint32_t flags, uint64_t size, uint64_t changeTime,
               uint64_t accessTime, uint64_t modificationTime);
  // Copies the fields and every attribute (not shared).
  FileMetadata(const FileMetadata& other);
  FileMetadata& operator=(const FileMetadata& other);
  virtual ~FileMetadata();

  // Refuses names that are not UTF-8, have empty components or "." / ".."
  // components (plat::BadUtf8, plat::Exception).
  virtual void validate() const;
  virtual void marshal(rdr::OutStream& os) const;
  // Replaces name and the numeric fields, appends the attributes read.
  virtual void unmarshal(rdr::InStream& is);
  // Fills flags, size, times and the "UNIX" attribute from the local file
  // at path (following links).
  virtual void fillFromFile(const char* path, const char* name);

  // fillFromFile's work on the status of a file already examined.
  void fillFromStat(const struct stat& st, const char* name);

  // Bytes that marshal writes.
  int marshalledSize() const;
  // The Unix mode word of a 2-byte "UNIX" attribute (any case), if any.
  bool unixMode(uint16_t* mode) const;

  std::string name;
  uint32_t flags = 0;
  uint64_t size = 0;
  // System times: 100-ns units since 1601-01-01 UTC.
  uint64_t changeTime = 0;
  uint64_t accessTime = 0;
  uint64_t modificationTime = 0;
  std::vector<plat::SharedPtr<FileAttribute>> attributes;
};

}  // namespace ft
