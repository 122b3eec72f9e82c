#pragma once

// The Log text: a comma-separated list of "<log>:<target>:<level>" elements
// that says which sources go to which destination up to which level ("*"
// matches every source). Until the program declares its log settings final,
// everything logged is also kept in memory and replayed once the destinations
// are configured.

#include <stdio.h>

#include <string>

namespace plat {

class LogDest;
class LogSrc;

// One element of the Log text, parsed.
struct LogParamElement {
  std::string pattern;      // wildcard over source names, case-insensitive
  LogDest* dest = nullptr;  // registered destination; not owned
  int level = 0;
};

// Parses one element. Returns false for an element to skip: empty elements
// and empty targets silently; a missing, non-numeric, trailing-garbage or
// negative level writes "Failed to parse log param element: '%s'\n" and an
// unknown target "No LogDest found: '%s'\n" to standard error.
bool parseLogParamElement(const char* element, LogParamElement* out);

// Forces the Log text (replacing a different earlier override) and applies
// it; while an override is set the Log parameter's own value is ignored.
void setLogParam(const char* text);
// The override, or the empty text when none is set.
std::string logParamOverride();

// Re-applies the whole Log text (the override, else the Log parameter) to
// every source, replays stored messages and recomputes the levels.
void applyLogParam();

// Replays the in-memory store to every ready destination named by a "*"
// element of the Log text, then drops what was replayed.
void replayStoredLogs();

// Declares the log settings final: replays, empties the in-memory store and
// switches on the early level test. Only the first call acts.
void finishLogSetup();
bool isLogSetupFinished();

// A program's word on the failure that ends it: logged by source once the
// log settings are final; before that on stderr, since the stored messages
// would be lost with the process.
void reportFailure(LogSrc& source, const char* message);

// The names of all sources, wrapped to width columns, for the help text.
void printLogNames(int width, FILE* out);

}  // namespace plat
