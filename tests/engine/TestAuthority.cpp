#include "TestAuthority.h"

#include <cstdlib>

namespace enginetest {

bool MakeLocalhostCertificate(const std::string& folder) {
  const std::string script =
      "cd '" + folder +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj '/CN=Velnor Test CA' && openssl req -newkey rsa:2048 -nodes -keyout "
      "key.pem -out server.csr -subj '/CN=localhost' && printf 'subjectAltName=DNS:localhost\\n' "
      "> ext.cnf && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out cert.pem -days 2 -extfile ext.cnf && chmod 644 key.pem cert.pem";
  // Its log in the folder too, not in the test's working folder (the build
  // tree, which another user running the tests may not write).
  return std::system(("(" + script + ") >'" + folder + "/openssl.log' 2>&1").c_str()) == 0;
}

}  // namespace enginetest
