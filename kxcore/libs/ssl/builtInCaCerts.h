#pragma once

namespace ssl {

// Registers the built-in "cacerts.pem" resource: the public roots of the
// build machine's ca-certificates, the trusted set used when no data
// directory holds a "cacerts.pem". Programs call it at start-up.
void registerBuiltInCaCerts();

}  // namespace ssl
