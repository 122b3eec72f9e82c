#include "crypto/RsaPrivateKeyStoreFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/RsaPrivateKey.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/MBuf.h"
#include "plat/TransactedFile.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"
#include "rdr/OutStream.h"

namespace crypto {

namespace {

// The private record of an 8192-bit key: 4 + 3 x 1024 + 5 x 512 bytes.
constexpr int kMaxRecord = 5636;
// Far above the hex form of the largest key.
constexpr int kMaxFileSize = 65536;
constexpr int kHexChunk = 256;

// stat succeeds, or a (dangling) link of that name exists.
bool existsOrLink(const char* path) {
  if (plat::pathExists(path)) return true;
  struct stat st;
  if (lstat(path, &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw plat::SystemExceptionFmt("lstat(%s)", errno, path);
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The whole file in a buffer that is wiped when freed.
plat::MBuf<unsigned char> readWholeFile(const char* path) {
  FdCloser file{plat::fileOpenFd(path, O_RDONLY)};
  plat::MBuf<unsigned char> content(kMaxFileSize + 1);
  int got = 0;
  while (got < content.length()) {
    ssize_t n = ::read(file.fd, content.data() + got, size_t(content.length() - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw plat::SystemExceptionFmt("read(%s)", errno, path);
    }
    if (n == 0) break;
    got += int(n);
  }
  if (got > kMaxFileSize)
    throw plat::Exception(plat::kFmt, "Error: file is too large (%lld > %d)", (long long)got,
                          kMaxFileSize);
  plat::MBuf<unsigned char> exact(content.data(), got, true);
  return exact;
}

// Everything the stream yields now, into a wiped buffer.
plat::MBuf<unsigned char> drain(rdr::InStream& in) {
  plat::MBuf<unsigned char> content(kMaxFileSize + 1);
  int got = 0;
  try {
    while (got < content.length()) {
      int n = content.length() - got;
      const void* p = in.getItems(1, &n, false);
      if (!p) break;
      memcpy(content.data() + got, p, size_t(n));
      got += n;
    }
  } catch (rdr::EndOfStream&) {
  }
  if (got > kMaxFileSize)
    throw plat::Exception(plat::kFmt, "Error: file is too large (%lld > %d)", (long long)got,
                          kMaxFileSize);
  return plat::MBuf<unsigned char>(content.data(), got, true);
}

}  // namespace

RsaPrivateKeyStoreFile::RsaPrivateKeyStoreFile(const char* fileName_, Callback* progressCb,
                                               bool generateIfMissing, bool hexFile)
    : RsaPrivateKeyStore(progressCb, generateIfMissing, hexFile), fileName(fileName_) {}

bool RsaPrivateKeyStoreFile::load(RsaPrivateKey& key) {
  if (fileName.empty()) throw MbedTlsException(plat::kFmt, "No private key file specified");
  try {
    if (!existsOrLink(fileName)) return false;
    plat::MBuf<unsigned char> content = readWholeFile(fileName);
    rdr::MemInStream in(content.data(), content.length());
    readKeyFile(key, in);
  } catch (plat::Exception& e) {
    key.clear();
    throw MbedTlsException(plat::kFmt, "Error getting private key from %s: %s", fileName.str(),
                           e.message());
  }
  return true;
}

void RsaPrivateKeyStoreFile::readKeyFile(RsaPrivateKey& key, rdr::InStream& in) {
  plat::MBuf<unsigned char> content = drain(in);
  plat::MBuf<unsigned char> record(0);  // secure
  if (hexFile) {
    // hexToBin wants a text: copy it into a wiped, terminated buffer.
    plat::MBuf<char> text(content.length() + 1);
    if (!content.empty()) memcpy(text.data(), content.data(), size_t(content.length()));
    if (!plat::hexToBin(text.data(), record)) throw plat::Exception("Invalid hex digit");
  } else {
    record = std::move(content);
  }
  rdr::MemInStream recordIn(record.data(), record.length());
  bool complete;
  try {
    complete = key.read(recordIn);
  } catch (rdr::EndOfStream&) {
    complete = false;
  }
  if (!complete) {
    key.clear();
    throw rdr::EndOfStream("End of file");
  }
  key.check();
}

void RsaPrivateKeyStoreFile::save(const RsaPrivateKey& key) {
  if (fileName.empty()) throw MbedTlsException(plat::kFmt, "No private key file specified");
  plat::String dir = plat::pathDirName(fileName);
  plat::mkDirs(dir, true);

  plat::MBuf<unsigned char> bytes(2 * kMaxRecord);  // wiped when freed
  rdr::FixedMemOutStream content(bytes.data(), bytes.length());
  writeKeyFile(key, content);

  plat::TransactedFile file(fileName, plat::File::kPrivate);
  // Unbuffered, so that no copy of the key is left in a stdio buffer.
  setvbuf(file.get(), nullptr, _IONBF, 0);
  const size_t length = size_t(content.length());
  if (fwrite(bytes.data(), 1, length, file.get()) != length)
    throw plat::SystemExceptionFmt("Error writing \"%s\"", errno, file.getTempPath());
  file.commit();
}

void RsaPrivateKeyStoreFile::writeKeyFile(const RsaPrivateKey& key, rdr::OutStream& out) {
  plat::MBuf<unsigned char> record(kMaxRecord);  // wiped when freed
  rdr::FixedMemOutStream recordOut(record.data(), record.length());
  key.write(recordOut);
  const int length = recordOut.length();
  if (!hexFile) {
    out.writeBytes(record.data(), length);
  } else {
    char hex[2 * kHexChunk];
    for (int done = 0; done < length; done += kHexChunk) {
      const int n = length - done < kHexChunk ? length - done : kHexChunk;
      for (int i = 0; i < n; i++) {
        const unsigned char b = record.data()[done + i];
        hex[2 * i] = plat::hexDigit(b >> 4);
        hex[2 * i + 1] = plat::hexDigit(b & 15);
      }
      out.writeBytes(hex, 2 * n);
    }
    plat::secureZero(hex, sizeof(hex));
  }
  out.flush();
}

}  // namespace crypto
