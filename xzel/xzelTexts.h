#pragma once

namespace xzel {

// Registers the display's built-in texts in every language; only the first
// call acts.
void loadTexts();

}  // namespace xzel
