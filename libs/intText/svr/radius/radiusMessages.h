#pragma once

// The built-in texts of the RADIUS verifier and of the RADIUS module's
// status event, in German, English, Spanish, French and Portuguese,
// registered once per process from static initialisation together with the
// authentication framework's texts that they use.

namespace intText {

// Registers on the first call; returns the number of keys this call
// registered (0 on every later call).
int registerRadiusMessages();

}  // namespace intText
