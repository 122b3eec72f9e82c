#pragma once

namespace loc {

// Registers the built-in texts of the time, period, size and rate
// formatting; only the first call does. The formatting sources call it at
// static initialisation, so every program that links them has the texts.
void registerTimeStringTexts();

}  // namespace loc
