#pragma once

namespace loc {

// Registers the localisation library's own built-in texts (keys "loc_...").
// Only the first call registers.
void loadTimeStringTranslations();

}  // namespace loc
