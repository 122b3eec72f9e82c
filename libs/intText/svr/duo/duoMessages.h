#pragma once

// The built-in texts of the Duo verifier (English), registered once per
// process from static initialisation together with the authentication
// framework's texts that it uses.

namespace intText {

// Registers on the first call; returns the number of keys this call
// registered (0 on every later call).
int registerDuoMessages();

}  // namespace intText
