// A test certificate authority and a server certificate for "localhost",
// made with openssl at test time in a test's own temporary folder (never
// checked in): ca.pem (to trust), cert.pem and key.pem (for the server).
#pragma once

#include <string>

namespace enginetest {

// False when openssl failed (its output is in `folder`/openssl.log).
bool MakeLocalhostCertificate(const std::string& folder);

}  // namespace enginetest
