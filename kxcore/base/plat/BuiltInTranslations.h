#pragma once

namespace plat {

// Registers the platform's built-in texts (keys "plat_...") in every
// language. Called from the static initialiser of each source file that uses
// them; only the first call registers.
void loadBuiltInTranslations();

}  // namespace plat
