#pragma once

#include "support/test_support.h"

#include <string>

namespace testing_support {

// A throwaway certificate authority made by the openssl command, and a certificate for
// "localhost" that it signed, in a temporary directory. Throws when the command fails.
class TestAuthority {
public:
    TestAuthority();

    std::string dir() const { return dir_.str(); }
    std::string caFile() const { return dir() + "/ca.pem"; }
    std::string certificateFile() const { return dir() + "/server.pem"; }
    std::string keyFile() const { return dir() + "/server.key"; }

private:
    TempDir dir_;
};

} // namespace testing_support
