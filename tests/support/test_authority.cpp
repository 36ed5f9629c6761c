/*
 * Makes a certificate authority and a server certificate with one shell command: first the
 * authority, then the server's key and signing request, then the signed certificate. The steps are
 * joined by "&&", so "made" is printed only when all of them succeeded.
 */
#include "support/test_authority.h"

#include "support/child_process.h"

#include <stdexcept>

namespace testing_support {

TestAuthority::TestAuthority() {
    dir_.write("server.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                             "extendedKeyUsage=serverAuth\n");
    // -nodes leaves the keys unencrypted, so that openssl does not stop to ask for a passphrase.
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string made = commandOutput(
        "cd " + dir() + " && openssl req -x509" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Corvane test CA' 2>&1 && openssl req" + ec +
        " -keyout server.key -out server.csr -subj /CN=localhost 2>&1 && openssl x509 -req"
        " -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext"
        " -out server.pem 2>&1 && echo made");
    if (made.find("made") == std::string::npos) {
        throw std::runtime_error("the test's certificate authority could not be made: " + made);
    }
}

} // namespace testing_support
