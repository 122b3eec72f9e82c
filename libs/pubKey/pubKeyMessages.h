#pragma once

// The built-in texts of public-key authentication (the feature's status
// event, the parameter descriptions, the revoked-certificate reason), in
// de, es, fr, en and pt.

namespace pubKey {

// Registers the texts on the first call; later calls only count. Called
// before any parameter of the library is declared.
void registerMessages();

}  // namespace pubKey
