#pragma once

// Package containers: named byte sections inside a fixed frame, found in a
// file of their own, at the end of another file, in a section of an ELF
// program, or anywhere in a file.
//
// Layout (32-bit big-endian integers): the start mark 2E BE DE E0, the total
// length L, sections (name length 1-63, the name, data length, the data), a
// 0 in the place of a name length, L again, the end mark F1 04 EA CE. Names
// are unique and written in byte-wise order.

#include <stdint.h>

#include <map>
#include <string>

#include "plat/Exception.h"
#include "plat/MBuf.h"

namespace hosted {

// Type "PackageException".
class PackageException : public plat::Exception {
 public:
  explicit PackageException(const char* text) noexcept;
  PackageException(plat::FmtTag, const char* format, ...) noexcept
      __attribute__((format(printf, 3, 4)));
};

// The section name set apart for a signature over the others.
inline constexpr const char* kPackageSignatureSection = "zzz.package.signature";

using PackageSections = std::map<std::string, plat::MBuf<unsigned char>>;

class PackageReader {
 public:
  // Locates the package in the file and reads its sections.
  explicit PackageReader(const char* path);
  // A package in memory: its first 8 bytes are skipped unchecked, the end
  // frame is not read.
  PackageReader(const void* data, int len);

  // "%s package does not exist" when absent.
  const plat::MBuf<unsigned char>& getSection(const char* name) const;
  const PackageSections& sections() const { return sections_; }
  PackageSections::const_iterator begin() const { return sections_.begin(); }
  PackageSections::const_iterator end() const { return sections_.end(); }

  // SHA-1 over every section's name and data in name order.
  plat::MBuf<unsigned char> digest() const;
  // The container form of every section but the signature's, in name order.
  plat::MBuf<unsigned char> signedBytes() const;

 private:
  // Reads sections from a memory range that starts after the 8-byte header.
  void readSections(const unsigned char* data, int len);

  PackageSections sections_;
};

}  // namespace hosted
