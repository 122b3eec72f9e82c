#pragma once

namespace hosted {

// Registers the built-in "CloudConfig.pkg" resource, the configuration
// package used when none is installed: public roots from the build
// machine's ca-certificates and the built-in bootstrap document, whose
// addresses are settings of the build. Programs call it at start-up.
void registerBuiltInCloudConfig();

}  // namespace hosted
