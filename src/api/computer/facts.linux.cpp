/*
 * Reads facts about memory, kernel, distribution, processor, graphics, disks and network from
 * /proc, /sys, /etc and a few system calls, and turns them into plain values. Readers that take a
 * root build their paths with at(), so a small tree can stand in for the live system. readText()
 * gives nothing for a file it cannot open, and readLine() and readNumber() turn that into "" and
 * 0, which is how absent files end up as neutral values instead of errors. Nothing is remembered
 * between calls except the constant vendor table.
 */
#include "api/computer/facts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace stdfs = std::filesystem;

namespace computer {
namespace {

// `path` must start with a slash, since none is inserted: "/tmp/t" and "/tmp/t/" with
// "/proc/meminfo" both give "/tmp/t/proc/meminfo". An empty root counts as "/".
std::string at(const std::string& root, const std::string& path) {
    if (root.empty() || root == "/") {
        return path;
    }
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// Keeps a file that cannot be opened (nullopt) apart from an empty one (""); getOSInfo() falls
// back to its second path only for the former.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The first line of a file, without surrounding white space; "" when it cannot be read.
std::string readLine(const std::string& path) {
    auto text = readText(path);
    if (!text) {
        return "";
    }
    return trim(text->substr(0, text->find('\n')));
}

uint64_t readNumber(const std::string& path) {
    std::string line = readLine(path);
    // strtoull would accept a minus sign and wrap "-1" to a huge value, so text that does not
    // begin with a digit counts as 0. Anything after the digits is ignored.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) {
        return 0;
    }
    return std::strtoull(line.c_str(), nullptr, 10);
}

// The runs of decimal digits in `text`, in order.
std::vector<unsigned long> numbersIn(const std::string& text) {
    std::vector<unsigned long> numbers;
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        numbers.push_back(std::strtoul(text.substr(i, end - i).c_str(), nullptr, 10));
        i = end;
    }
    return numbers;
}

// "major.minor.patch-build" from the first four numbers of `text`; missing ones are 0.
std::string fourPartVersion(const std::vector<unsigned long>& numbers) {
    unsigned long part[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < numbers.size(); ++i) {
        part[i] = numbers[i];
    }
    return std::to_string(part[0]) + "." + std::to_string(part[1]) + "." + std::to_string(part[2]) +
           "-" + std::to_string(part[3]);
}

// The name of the file a path leads to after every symbolic link.
std::string resolvedName(const std::string& path) {
    // The error_code overload does not throw. A path that cannot be resolved, such as a device
    // node absent from a test tree, falls back to its own last component.
    std::error_code error;
    stdfs::path target = stdfs::canonical(path, error);
    return error ? stdfs::path(path).filename().string() : target.filename().string();
}

// Decodes the octal escapes (\040 for a space) of a field of the mount table.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](size_t pos) { return field[pos] >= '0' && field[pos] <= '7'; };
        // The bound on i + 3 makes sure that three digits can follow the backslash; a shorter or
        // non-octal sequence is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            // "040" read in base 8 is 32, the space. The step of 3 below plus the loop's own
            // increment passes all four characters.
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

MemoryInfo getMemoryInfo(const std::string& root) {
    std::map<std::string, uint64_t> kib;
    std::istringstream lines(readText(at(root, "/proc/meminfo")).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            // The values are in kB: strtoull skips the padding and stops at the unit, so
            // "MemTotal:   16384 kB" stores 16384, later multiplied by 1024 to 16777216 bytes.
            // Keys that are absent read as 0 through operator[].
            kib[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        }
    }
    MemoryInfo info;
    info.physicalTotal = kib["MemTotal"] * 1024;
    // Kernels before 3.14 have no MemAvailable: free memory is the closest they tell.
    info.physicalAvailable =
        (kib.count("MemAvailable") ? kib["MemAvailable"] : kib["MemFree"]) * 1024;
    info.virtualTotal = info.physicalTotal + kib["SwapTotal"] * 1024;
    info.virtualAvailable = info.physicalAvailable + kib["SwapFree"] * 1024;
    return info;
}

KernelInfo __kernelInfoFrom(const std::string& sysname, const std::string& release) {
    KernelInfo info;
    info.variant = sysname == "Linux" ? "Linux" : sysname == "Darwin" ? "Darwin" : "Unknown";
    // Only the first four numbers are used, so the 64 of "amd64" is dropped here. A release with
    // fewer numbers is filled up: "6.1" becomes "6.1.0-0".
    info.version = fourPartVersion(numbersIn(release));
    return info;
}

KernelInfo getKernelInfo() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return {"Unknown", "0.0.0-0"};
    }
    return __kernelInfoFrom(names.sysname, names.release);
}

OSInfo getOSInfo(const std::string& root) {
    auto text = readText(at(root, "/etc/os-release"));
    if (!text) {
        text = readText(at(root, "/usr/lib/os-release"));
    }
    std::map<std::string, std::string> fields;
    std::istringstream lines(text.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        // The first equals sign splits the line, so a value may contain further ones. If a key is
        // repeated, the last line wins.
        auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
            value.back() == value[0]) {
            // Shell-style quoting: a backslash keeps the next character as it is.
            std::string unquoted;
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                // The check on i + 2 keeps the closing quote out of reach: a backslash right
                // before it is kept as an ordinary character.
                if (value[i] == '\\' && i + 2 < value.size()) {
                    ++i;
                }
                unquoted += value[i];
            }
            value = unquoted;
        }
        fields[line.substr(0, equals)] = value;
    }
    OSInfo info;
    // The defaults that the os-release format gives for absent fields.
    info.name = fields.count("NAME") ? fields["NAME"] : "Linux";
    info.description = fields.count("PRETTY_NAME") ? fields["PRETTY_NAME"] : "Linux";
    std::vector<unsigned long> numbers = numbersIn(fields["VERSION_ID"]);
    // Cutting to three numbers keeps the build part at 0. "22.04" becomes "22.4.0-0", and an
    // absent VERSION_ID "0.0.0-0".
    numbers.resize(std::min<size_t>(numbers.size(), 3));
    info.version = fourPartVersion(numbers);
    return info;
}

CPUInfo getCPUInfo(const std::string& root) {
    CPUInfo info;
    // Core ids repeat from package to package, so a core is identified by package and id together.
    // Two threads of one core insert the same pair and count once, while core 0 of two packages
    // counts twice.
    std::set<std::pair<std::string, std::string>> cores;
    std::set<std::string> packages;
    std::string package;
    double megahertz = 0;
    std::istringstream lines(readText(at(root, "/proc/cpuinfo")).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = trim(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (key == "processor") {
            // A "processor" line opens the block of one logical CPU. The package is cleared so
            // that a block without "physical id" does not inherit the one before it; within a
            // block, "physical id" has to come before "core id" to be paired with it.
            ++info.logicalThreads;
            package.clear();
        } else if (key == "vendor_id" && info.vendor.empty()) {
            info.vendor = value;
        } else if ((key == "model name" || key == "Model") && info.model.empty()) {
            info.model = value;
        } else if (key == "cpu MHz" && megahertz == 0) {
            megahertz = std::strtod(value.c_str(), nullptr);
        } else if (key == "physical id") {
            package = value;
            packages.insert(value);
        } else if (key == "core id") {
            cores.insert({package, value});
        }
    }
    // Where /proc/cpuinfo does not describe the topology (most ARM kernels), sysfs does.
    if (cores.empty()) {
        std::error_code error;
        for (const auto& entry :
             stdfs::directory_iterator(at(root, "/sys/devices/system/cpu"), error)) {
            std::string name = entry.path().filename().string();
            // Accepts "cpu0" or "cpu12" but not neighbours such as "cpufreq" and "cpuidle". The
            // length test comes first because all_of is true for an empty range.
            if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
                !std::all_of(name.begin() + 3, name.end(), ::isdigit)) {
                continue;
            }
            std::string topology = entry.path().string() + "/topology/";
            std::string id = readLine(topology + "physical_package_id");
            std::string core = readLine(topology + "core_id");
            if (!core.empty()) {
                packages.insert(id);
                cores.insert({id, core});
            }
        }
    }
    info.physicalCores = static_cast<unsigned>(cores.size());
    info.physicalUnits = static_cast<unsigned>(packages.size());
    uint64_t maxKhz = readNumber(at(root, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    // The maximum from sysfs is in kHz and wins: 3600000 becomes 3600000000 Hz. Without it, the
    // first nonzero "cpu MHz" is used, so 2400.5 gives 2400500000.
    info.frequency = maxKhz ? maxKhz * 1000 : static_cast<uint64_t>(std::llround(megahertz * 1e6));
    return info;
}

std::vector<GPUInfo> getGPUs(const std::string& root) {
    static const std::map<std::string, const char*> vendors{
        {"0x1002", "AMD"},    {"0x1022", "AMD"},        {"0x10de", "NVIDIA"},
        {"0x8086", "Intel"},  {"0x1af4", "Red Hat"},    {"0x1234", "QEMU"},
        {"0x15ad", "VMware"}, {"0x80ee", "VirtualBox"}, {"0x102b", "Matrox"},
        {"0x1a03", "ASPEED"}, {"0x1414", "Microsoft"},  {"0x5143", "Qualcomm"},
        {"0x13b5", "ARM"},    {"0x14e4", "Broadcom"},   {"0x1ed5", "Moore Threads"},
    };
    // card0, card1, ... are the devices; card0-DP-1 and the like are their connectors.
    std::vector<std::pair<unsigned long, std::string>> cards;
    std::error_code error;
    // With the error code, a missing directory yields an end iterator, so a machine without
    // graphics devices gives an empty list.
    for (const auto& entry : stdfs::directory_iterator(at(root, "/sys/class/drm"), error)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(0, 4, "card") == 0 &&
            std::all_of(name.begin() + 4, name.end(), ::isdigit)) {
            cards.emplace_back(std::stoul(name.substr(4)), entry.path().string());
        }
    }
    // Sorting by the parsed number puts card2 before card10, which an ordering by name would not.
    std::sort(cards.begin(), cards.end());
    std::vector<GPUInfo> gpus;
    for (const auto& [number, path] : cards) {
        std::string device = path + "/device/";
        GPUInfo gpu;
        gpu.vendorId = readLine(device + "vendor");
        gpu.deviceId = readLine(device + "device");
        auto known = vendors.find(gpu.vendorId);
        gpu.vendor = known == vendors.end() ? "" : known->second;
        // These two files are there for some drivers only; elsewhere both sizes stay 0.
        gpu.dedicatedMemory = readNumber(device + "mem_info_vram_total");
        gpu.sharedMemory = readNumber(device + "mem_info_gtt_total");
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

std::vector<DiskInfo> getDisks(const std::string& root) {
    std::string classBlock = at(root, "/sys/class/block/");
    // The whole disk that holds a block device: a partition's parent, or what a device-mapper
    // or RAID device is built on.
    auto wholeDisk = [&](std::string name) {
        // Each round goes one layer down: an encrypted volume dm-0 built on sda2 becomes sda2,
        // then its parent sda. The limit of 8 rounds guarantees an end. A name that sysfs does not
        // know is returned as it is.
        for (int depth = 0; depth < 8; ++depth) {
            std::error_code error;
            stdfs::path device = stdfs::canonical(classBlock + name, error);
            if (error) {
                return name;
            }
            // Only partitions have this file, and their real directory lies inside that of the
            // disk: .../sda/sda1 leads to sda.
            if (stdfs::exists(device / "partition")) {
                return device.parent_path().filename().string();
            }
            stdfs::directory_iterator slaves(device / "slaves", error);
            if (error || slaves == stdfs::directory_iterator()) {
                return name;
            }
            // Only the first entry is followed, so a file system on several disks is assigned to
            // one of them and its free space is not added repeatedly.
            name = slaves->path().filename().string();
        }
        return name;
    };

    std::map<std::string, std::vector<std::string>> mountsOf;
    std::istringstream mounts(readText(at(root, "/proc/self/mounts")).value_or(""));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string source, target;
        // Sources outside /dev, such as proc or tmpfs, have no disk behind them.
        if (!(fields >> source >> target) || source.compare(0, 5, "/dev/") != 0) {
            continue;
        }
        // Links like /dev/mapper/root must be resolved first, because sysfs knows the device as
        // dm-0.
        std::string disk = wholeDisk(resolvedName(at(root, unescapeMountField(source))));
        auto& list = mountsOf[disk];
        target = unescapeMountField(target);
        if (std::find(list.begin(), list.end(), target) == list.end()) {
            list.push_back(target);
        }
    }

    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(at(root, "/sys/block"), error)) {
        std::error_code ignored;
        // Entries of /sys/block are links into the device tree, and only the resolved path shows
        // whether a device is virtual. An entry that cannot be resolved gives an empty path and is
        // kept.
        std::string device = stdfs::canonical(entry.path(), ignored).string();
        // Loop, RAM and compressed-swap devices are no storage media.
        if (device.find("/devices/virtual/") == std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());

    std::vector<DiskInfo> disks;
    for (const auto& name : names) {
        std::string base = at(root, "/sys/block/") + name + "/";
        DiskInfo disk;
        // The id is the position in the sorted names, so it can shift when disks are added or
        // removed.
        disk.id = static_cast<int>(disks.size());
        disk.vendor = readLine(base + "device/vendor");
        disk.model = readLine(base + "device/model");
        disk.serial = readLine(base + "device/serial");
        // Some drivers, virtio among them, publish the serial beside the device directory instead
        // of in it.
        if (disk.serial.empty()) {
            disk.serial = readLine(base + "serial");
        }
        // sysfs counts in units of 512 bytes whatever the disk's own block size: 2048 means
        // 1048576 bytes.
        disk.total = readNumber(base + "size") * 512;
        // A file system mounted at several places (bind mounts) counts once.
        std::set<dev_t> counted;
        for (const auto& target : mountsOf[name]) {
            if (disk.mountPoint.empty()) {
                disk.mountPoint = target;
            }
            struct stat where {};
            struct statvfs space {};
            std::string path = at(root, target);
            // The order matters: stat supplies the device number, insert rejects one already
            // counted, and only then is the space queried. A mount point that fails either call
            // adds nothing.
            if (::stat(path.c_str(), &where) == 0 && counted.insert(where.st_dev).second &&
                ::statvfs(path.c_str(), &space) == 0) {
                disk.free += static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
            }
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

std::string getHostname() {
    // One byte more than gethostname may fill, so a truncated name still ends in a zero.
    char name[256] = {};
    if (::gethostname(name, 255) != 0) {
        return "";
    }
    return name;
}

std::string getMachineId(const std::string& root) {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string id = readLine(at(root, path));
        if (!id.empty()) {
            return id.substr(0, 63);
        }
    }
    return "";
}

// Takes two passes, since a hardware address may be listed before the IP addresses it has to be
// attached to. A null list gives no interfaces.
std::vector<NetworkInterface> __interfacesFrom(const ifaddrs* list) {
    std::vector<NetworkInterface> interfaces;
    // Searches linearly to keep list order. The reference is valid only until the next interface
    // is appended, so it is used at once.
    auto named = [&](const char* name) -> NetworkInterface& {
        for (auto& interface : interfaces) {
            if (interface.name == name) {
                return interface;
            }
        }
        return interfaces.emplace_back(NetworkInterface{name, {}});
    };
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs() may leave the address null for an interface without one.
        if (!entry->ifa_addr || !entry->ifa_name) {
            continue;
        }
        int family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                        text, sizeof text);
        } else if (family == AF_INET6) {
            ::inet_ntop(AF_INET6,
                        &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                        sizeof text);
        } else {
            continue;
        }
        named(entry->ifa_name)
            .addresses.push_back({text, family == AF_INET ? "ipv4" : "ipv6",
                                  (entry->ifa_flags & IFF_LOOPBACK) != 0, std::nullopt});
    }
    // The link-layer entries (AF_PACKET on Linux) carry the hardware addresses.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name || entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // Only six-byte hardware addresses fit the format below; for other lengths `mac` stays
        // unset.
        if (link->sll_halen != 6) {
            continue;
        }
        // Six pairs of digits, five colons and the final zero make 18.
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", link->sll_addr[0],
                      link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                      link->sll_addr[5]);
        // An interface with no IP address was not added by the first pass, so its link-layer entry
        // finds no match and it is not reported.
        for (auto& interface : interfaces) {
            if (interface.name == entry->ifa_name) {
                for (auto& address : interface.addresses) {
                    address.mac = mac;
                }
            }
        }
    }
    return interfaces;
}

std::optional<std::vector<NetworkInterface>> getNetworkInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    // The result holds its own strings, so the system's list can be freed before returning.
    auto interfaces = __interfacesFrom(list);
    ::freeifaddrs(list);
    return interfaces;
}

} // namespace computer
