#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A user of this machine made for one test (a system user without a home, by useradd) and
// removed with it (userdel), for what the runtime must keep from other users. Only root can make
// one: check isRoot() first and skip the test otherwise.
class OtherUser {
public:
    // Throws std::runtime_error when the user cannot be made.
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    static bool isRoot();
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // The command line that runs `command` as this user, without supplementary groups.
    std::vector<std::string> commandAs(const std::vector<std::string>& command) const;

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace testing_support
