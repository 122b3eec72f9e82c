#pragma once

// The built-in texts of the crypto library, by localisation key
// ("crypto_..."), in the languages de, es, fr, en and pt.

namespace crypto {

// Registers the texts with the translation catalogues on the first call;
// later calls do nothing.
void loadBuiltInTranslations();

}  // namespace crypto
