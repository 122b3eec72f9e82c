/*
 * Converts a share entry to and from its wire form, checks its name and fills it from a local
 * file's status. marshal and unmarshal must keep the same field order, and marshalledSize must
 * count the same bytes. unmarshal does not judge the name, so a reader calls validate afterwards.
 * The Unix mode travels as a two-byte attribute, high byte first, which fillFromStat adds and
 * unixMode finds.
 */
#include "ft/FileMetadata.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ft/SpecialFileException.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "plat/utf8.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace ft {

FileMetadata::FileMetadata(const char* name_, uint32_t flags_, uint64_t size_,
                           uint64_t changeTime_, uint64_t accessTime_,
                           uint64_t modificationTime_)
    : name(name_ ? name_ : ""),
      flags(flags_),
      size(size_),
      changeTime(changeTime_),
      accessTime(accessTime_),
      modificationTime(modificationTime_) {}

FileMetadata::FileMetadata(const FileMetadata& other)
    : name(other.name),
      flags(other.flags),
      size(other.size),
      changeTime(other.changeTime),
      accessTime(other.accessTime),
      modificationTime(other.modificationTime) {
  // Each attribute is cloned, because copying the pointers would leave both entries sharing one
  // object.
  for (const auto& a : other.attributes)
    attributes.emplace_back(new FileAttribute(*a));
}

FileMetadata& FileMetadata::operator=(const FileMetadata& other) {
  // Without this test, assigning an entry to itself would clear the attributes before they are
  // copied.
  if (this == &other) return *this;
  name = other.name;
  flags = other.flags;
  size = other.size;
  changeTime = other.changeTime;
  accessTime = other.accessTime;
  modificationTime = other.modificationTime;
  attributes.clear();
  for (const auto& a : other.attributes)
    attributes.emplace_back(new FileAttribute(*a));
  return *this;
}

FileMetadata::~FileMetadata() = default;

void FileMetadata::validate() const {
  const char* begin = name.data();
  const char* end = begin + name.size();
  if (!plat::isValidUtf8(begin, end)) throw plat::BadUtf8("Invalid UTF-8 filename");
  // The root has to pass here, since the loop would refuse its empty first component.
  if (name == "/") return;
  std::string::size_type from = 0;
  // Takes one component per round. In "a//b" the first has length 1, then the search from index 2
  // finds a slash at once, giving length 0 and an exception. An empty name and a leading or
  // trailing slash fail the same way.
  for (;;) {
    std::string::size_type slash = name.find('/', from);
    std::string::size_type len = (slash == std::string::npos ? name.size() : slash) - from;
    if (len == 0) throw plat::Exception("Filename cannot contain empty path components");
    if ((len == 1 && name[from] == '.') || (len == 2 && name.compare(from, 2, "..") == 0))
      throw plat::Exception("Filename cannot be . or ..");
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
}

void FileMetadata::marshal(rdr::OutStream& os) const {
  os.writeU32(uint32_t(name.size()));
  os.writeBytes(name.data(), int(name.size()));
  os.writeU64(size);
  os.writeU64(changeTime);
  os.writeU64(accessTime);
  os.writeU64(modificationTime);
  os.writeU32(flags);
  os.writeU32(uint32_t(attributes.size()));
  for (const auto& a : attributes)
    a->write(os);
}

void FileMetadata::unmarshal(rdr::InStream& is) {
  name = is.readStdString32(kMaxNameLength);
  size = is.readU64();
  changeTime = is.readU64();
  accessTime = is.readU64();
  modificationTime = is.readU64();
  flags = is.readU32();
  uint32_t count = is.readU32();
  // Each attribute takes at least 5 bytes, so a count beyond the data ends
  // at the end of the message, not in memory.
  for (uint32_t i = 0; i < count; i++) {
    plat::SharedPtr<FileAttribute> a(new FileAttribute);
    a->read(is);
    attributes.push_back(a);
  }
}

int FileMetadata::marshalledSize() const {
  // The fixed 44 bytes are two u32 lengths or counts, the u32 flags and four u64 fields. A "UNIX"
  // attribute with its two-byte value adds 1 + 4 + 4 + 2 = 11. Names are capped at 255 as in
  // FileAttribute::write.
  int n = kFixedMarshalledSize + int(name.size());
  for (const auto& a : attributes)
    n += 1 + int(a->name().size() > 255 ? 255 : a->name().size()) + 4 + int(a->value().size());
  return n;
}

bool FileMetadata::unixMode(uint16_t* mode) const {
  for (const auto& a : attributes) {
    // A "UNIX" attribute of another size is passed over and the search goes on; *mode stays
    // untouched unless true is returned.
    if (strcasecmp(a->name().c_str(), "UNIX") != 0 || a->value().size() != 2) continue;
    *mode = uint16_t((a->value()[0] << 8) | a->value()[1]);
    return true;
  }
  return false;
}

void FileMetadata::fillFromFile(const char* path, const char* name_) {
  struct stat st;
  if (stat(path, &st) != 0) throw plat::SystemExceptionFmt("stat(%s)", errno, path);
  fillFromStat(st, name_);
}

// Expects flags and attributes to be empty still, as it only sets flag bits and appends.
void FileMetadata::fillFromStat(const struct stat& st, const char* name_) {
  if (S_ISDIR(st.st_mode))
    flags |= kDirectory;
  else if (!S_ISREG(st.st_mode))
    throw SpecialFileException(name_);
  // Only the last component decides: "docs/.profile" is hidden, ".git/config" is not. For "/"
  // nothing follows the slash, so the root is not hidden.
  const char* last = strrchr(name_, '/');
  last = last ? last + 1 : name_;
  if (*last == '.') flags |= kHidden;
  if (!(st.st_mode & S_IWUSR)) flags |= kReadOnly;
  size = uint64_t(st.st_size);
  changeTime = uint64_t(plat::timeFromUnix(st.st_ctime));
  accessTime = uint64_t(plat::timeFromUnix(st.st_atime));
  modificationTime = uint64_t(plat::timeFromUnix(st.st_mtime));
  // A regular file with permissions 0644 has mode 0x81A4 and is stored as 0x81, 0xA4.
  const uint8_t mode[2] = {uint8_t((st.st_mode >> 8) & 0xff), uint8_t(st.st_mode & 0xff)};
  attributes.emplace_back(new FileAttribute("UNIX", mode, 2));
}

}  // namespace ft
