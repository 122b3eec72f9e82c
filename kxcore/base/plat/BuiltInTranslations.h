#pragma once

namespace plat {

// Registers the platform's built-in texts (keys "plat_...") in every
// language through the text hooks (plat/TextHooks.h). Called from the static
// initialiser of each source file that uses them and when the hooks are
// installed; only the first call after the installation registers.
void loadBuiltInTranslations();
// The English text of one of plat's keys, or null.
const char* builtInEnglish(const char* key);

}  // namespace plat
