#pragma once

// The built-in texts of the PAM verifier of interactive-text logins. Every
// source file that uses a key registers them from its static
// initialisation; only the first call registers anything.

namespace intText {

// Registers the texts (and the authentication framework's, which the
// verifier's refusals use) on the first call; returns the number of calls
// so far, this one included.
int registerUnixMessages();

}  // namespace intText
