#pragma once

// Parameter files: one name=value setting per line, with the escapes \n, \r
// and \\ in names and values. Lines that name no parameter (comments, blank
// lines) have no effect when read and survive a rewrite as entries of their
// own. A rewrite reads the file, changes its entries and puts the whole file
// back through a transacted file, under an exclusive lock on "<path>.lock",
// so that concurrent savers (other processes included) never lose each
// other's changes.

#include "plat/StrMap.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {

class Configuration;
class DString;
class ParameterAlias;

// The entries of a file, by name without regard to ASCII case (a later line
// replaces the value of an earlier one and keeps its spelling); a value may
// be null (a line without '=').
using ParamFileMap = StrCaseMap;
// Names whose lines a handler expands into other entries (an alias table).
using ParamFileHandlers = StrCaseKeyMap<ParameterAlias*>;

// Every line of the stream into config at priority (Configuration::setParam;
// names nothing knows and refused values are skipped). The end of the stream
// ends quietly; any other error (a line over 256 KiB, a read error) passes
// on, with the earlier lines applied.
void readParamFile(rdr::InStream& in, Configuration& config, int priority);

// Reads one line into line, decoded, and splits it at its first '=': line
// then holds the name, and the result (inside line) is the value, or null
// without '='. Raises rdr::EndOfStream at the end.
const char* readParamLine(rdr::InStream& in, DString& line);

// A file's lines into map; a line whose name has a handler enters what the
// handler's expand gives instead. Raises the errors of opening and reading.
void readParamFileMap(const char* path, ParamFileMap& map,
                      const ParamFileHandlers* handlers = nullptr);

// Writes map as the whole file, through a transacted file with the
// plat::TransactedFile flags; the target changes only when all was written.
void writeParamFile(const char* path, const ParamFileMap& map, int fileFlags);

// The rewriting operations. A missing file (or a path component that is not
// a directory) reads as empty; any other read error passes on before
// anything is written.
// Sets name to value (null: a line without '='); always writes.
void setParamInFile(const char* path, const char* name, const char* value, int fileFlags);
// Removes name; a missing file stays missing.
void removeParamFromFile(const char* path, const char* name, int fileFlags);
// Adds name only when the file lacks it; writes only then.
void addParamToFileIfAbsent(const char* path, const char* name, const char* value, int fileFlags);
// Reads the file with config's aliases as handlers, then sets every
// parameter of config (recursively) whose value text differs from that of
// the same-named parameter of reference; writes only when one did. True when
// the file was written.
bool saveParamChanges(const Configuration& config, const char* path, const Configuration& reference,
                      int fileFlags);

// The written form of one entry: name, then '=' and the escaped value unless
// the value is null, then a line feed. Line feeds and carriage returns of the
// name are escaped too, so an entry is always one line.
void writeParamLine(rdr::OutStream& out, const char* name, const char* value);
void writeParamMap(rdr::OutStream& out, const ParamFileMap& map);
// A copy with line feeds, carriage returns and backslashes escaped.
String escapeParamValue(const char* text);

}  // namespace plat
