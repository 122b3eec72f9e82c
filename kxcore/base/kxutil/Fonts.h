#pragma once

// The fonts of the server's desktop messages: built-in resources named
// "<font>.gz", loaded once and shared.

#include <memory>

#include "kxutil/Font.h"

namespace kxutil {

// Registers the built-in "helv16.gz"; the programs that draw texts call it
// once at start-up.
void registerBuiltInFonts();

// The font of that resource name, loaded on first use; failures are
// "Failed to read font <name>: <reason>". Main thread only.
std::shared_ptr<Font> findFont(const char* name);

// The font for a size in the units of the "ppmm" parameter (physical
// display units per mm) and a weight (bold above 549): size * ppmm above
// 959 is "helv21", above 483 "helv16", else "helv15" ("helvB..." when bold).
// A font that cannot be loaded gives way to the next smaller one of its
// weight, the smallest bold one to "helv15"; the failure of "helv15" is
// passed on.
std::shared_ptr<Font> fontFor(int size, int weight);

// The name fontFor tries first.
const char* fontNameFor(int size, int weight);

}  // namespace kxutil
