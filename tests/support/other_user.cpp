#include "support/other_user.h"

#include "support/child_process.h"

#include <atomic>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

OtherUser::OtherUser() {
    static std::atomic<int> made{0};
    name_ = "cvtest" + std::to_string(::getpid()) + "u" + std::to_string(made++);
    // Another useradd or userdel (of a test beside this one) may hold the password or group
    // file's lock for a moment (status 1 or 10), or have just taken the uid it picked (4).
    Finished added;
    waitUntil(
        [&] {
            added = runProgram(
                {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
            return added.status != 1 && added.status != 4 && added.status != 10;
        },
        std::chrono::seconds(20));
    passwd* entry = added.status == 0 ? ::getpwnam(name_.c_str()) : nullptr;
    if (!entry) {
        throw std::runtime_error("useradd " + name_ + " failed (status " +
                                 std::to_string(added.status) + ")");
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
}

OtherUser::~OtherUser() {
    waitUntil(
        [&] {
            int status = runProgram({"userdel", name_}).status;
            return status != 1 && status != 10;
        },
        std::chrono::seconds(20));
}

bool OtherUser::isRoot() {
    return ::geteuid() == 0;
}

std::vector<std::string> OtherUser::commandAs(const std::vector<std::string>& command) const {
    std::vector<std::string> argv{
        "setpriv",        "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_),
        "--clear-groups", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

} // namespace testing_support
