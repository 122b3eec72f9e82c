#pragma once

// Descriptions of the user, the operating system and the distribution, as
// the programs write them into their logs, and the reader of KEY=value
// system files. The readers never raise for missing or unreadable files.

#include "plat/String.h"

namespace plat {
class DString;
}
namespace rdr {
class InStream;
}

namespace os {

// The account name of the effective user. strict: a failed lookup raises
// its exception; otherwise it gives the empty text.
plat::String getUserName(bool strict);

// "Linux %s" with the kernel release cut at its first '-'; the text of the
// uname failure when uname fails.
plat::String getOsName();

// The machine hardware name ("aarch64"), at most 31 bytes; the text of the
// uname failure when uname fails.
void getMachineArch(char (&buf)[32]);
// The full kernel release ("6.1.0-18-amd64"), at most 63 bytes; the text of
// the uname failure when uname fails.
void getKernelVersion(char (&buf)[64]);

// "<name> <version>" of the distribution, from /etc/os-release,
// /etc/lsb-release or a release file in /etc; null when none is found.
plat::String getDistribution();
// "%s %s" of the values of the last lines with the two keys; null when
// either is missing or the file cannot be read.
plat::String readDistributionKeys(const char* path, const char* nameKey, const char* versionKey);
// Name and version from the first line of a release file ("CentOS Linux
// release 7.9.2009 (Core)" gives "CentOS Linux 7.9.2009"); distName, when
// given, names a file that holds only a version. Null when nothing fits.
plat::String parseReleaseFile(const char* path, const char* distName);
// /etc/os-release names debian in ID or ID_LIKE.
bool isDebianLike();

// Reads one KEY=value line into line, where the key stays NUL-terminated,
// and returns the value (inside line), unquoted; null for a line without
// '=' or with a broken quote. Inside double quotes a backslash before $, `,
// ", ' or \ is dropped. The end of the stream raises rdr::EndOfStream.
const char* readConfigLine(rdr::InStream& in, plat::DString& line);

}  // namespace os
