/*
 * Answers questions about program files: where a command name leads, whether a file is setuid
 * root, and which loader an ELF file asks for. The lookups report "no such file" as a null string
 * or false, while the ELF reader raises for a file of another format. Nothing is cached, so each
 * answer describes the file system at the time of the call.
 */
#include "os/ProgramFiles.h"

#include <elf.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "rdr/Exception.h"

namespace os {

namespace {

// The regular-file test is needed because access with X_OK also succeeds on directories that may
// be searched.
bool isExecutableFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Reads exactly len bytes; a short read is the end of the file.
void readExact(plat::File& file, void* buf, int len) {
  char* p = static_cast<char*>(buf);
  while (len > 0) {
    int n = file.read(p, len);
    p += n;
    len -= n;
  }
}

template <typename Ehdr, typename Phdr>
plat::String findInterpreter(plat::File& file, const unsigned char* ident) {
  Ehdr header;
  memcpy(&header, ident, EI_NIDENT);
  // The caller has already read the identification bytes, so the file stands right behind them.
  // For a 64-bit header of 64 bytes this reads the remaining 48.
  readExact(file, reinterpret_cast<char*>(&header) + EI_NIDENT, sizeof(header) - EI_NIDENT);
  file.seek(static_cast<int64_t>(header.e_phoff), SEEK_SET);
  for (unsigned i = 0; i < header.e_phnum; i++) {
    Phdr entry;
    readExact(file, &entry, sizeof(entry));
    if (entry.p_type != PT_INTERP) continue;
    // A loader path longer than this is no loader path.
    if (entry.p_offset == 0 || entry.p_filesz == 0 || entry.p_filesz > 4096) return plat::String();
    std::string text(entry.p_filesz, '\0');
    file.seek(static_cast<int64_t>(entry.p_offset), SEEK_SET);
    readExact(file, text.data(), static_cast<int>(text.size()));
    // The stored path includes its terminator, and c_str() drops it: 28 bytes for
    // "/lib64/ld-linux-x86-64.so.2" give a string of 27.
    return plat::String(text.c_str());
  }
  return plat::String();
}

}  // namespace

// With PATH "/a:/b", a non-executable /a/x hides an executable /b/x and the result is null. A name
// containing '/' skips PATH, whatever pathAllowed says.
plat::String findExecutable(const char* name, bool pathAllowed) {
  if (!name) return plat::String();
  plat::String found;
  if (strchr(name, '/')) {
    if (isExecutableFile(name)) found.assign(name);
  } else if (pathAllowed) {
    const char* path = getenv("PATH");
    if (!path) return plat::String();
    std::string pieces(path);
    size_t start = 0;
    for (;;) {
      size_t colon = pieces.find(':', start);
      std::string piece = pieces.substr(start, colon == std::string::npos ? colon : colon - start);
      if (!piece.empty() && piece[0] == '~')
        throw plat::Exception("PATH contains invalid '~' character");
      plat::DString candidate(plat::kFmt, "%s/%s", piece.c_str(), name);
      struct stat st;
      if (stat(candidate.str(), &st) == 0) {
        // The first directory where the name exists decides.
        if (isExecutableFile(candidate.str())) found.assign(candidate.str());
        break;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  if (found.isNull()) return found;
  return plat::fileRealPath(found);
}

bool isSetuidRootFile(const char* path) {
  if (!path) return false;
  struct stat st;
  // lstat does not follow links, so a symbolic link to a setuid program gives false.
  return lstat(path, &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISUID) &&
         (st.st_mode & S_IXUSR);
}

plat::String getElfInterpreter(const char* path) {
  plat::File file(path, plat::File::kRead, 0);
  unsigned char ident[EI_NIDENT];
  readExact(file, ident, EI_NIDENT);
  if (memcmp(ident, ELFMAG, SELFMAG) != 0) throw plat::Exception("Not an ELF file");
  // The class byte selects the structure layouts, because header and entry sizes differ between
  // 32-bit and 64-bit files.
  switch (ident[EI_CLASS]) {
    case ELFCLASS32:
      return findInterpreter<Elf32_Ehdr, Elf32_Phdr>(file, ident);
    case ELFCLASS64:
      return findInterpreter<Elf64_Ehdr, Elf64_Phdr>(file, ident);
    default:
      throw plat::Exception("Unknown ELF class");
  }
}

}  // namespace os
