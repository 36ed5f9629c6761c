#include "api/computer/computer.h"

#include <sys/utsname.h>

namespace computer {

std::string getArch() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return "unknown";
    }
    std::string machine = names.machine;
    if (machine == "x86_64") {
        return "x64";
    }
    if (machine.compare(0, 3, "arm") == 0 || machine == "aarch64") {
        return "arm";
    }
    if (machine == "ia64" || machine == "IA64") {
        return "itanium";
    }
    if (machine == "i686" || machine == "i386") {
        return "ia32";
    }
    return "unknown";
}

} // namespace computer
