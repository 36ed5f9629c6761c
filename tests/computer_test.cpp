// The computer module: its controllers with the pointer, keyboard and displays replaced by a
// recording fake, its machine facts against independent programs of the system (nproc, lscpu,
// free, df, lsblk, ip, the shell reading os-release), and the readers on small fixture trees
// for what this machine does not have (GPUs, partitions, bind mounts, odd link addresses).
#include "api/computer/computer.h"
#include "api/computer/facts.h"
#include "core/errors.h"
#include "kit/kit.h"
#include "server/router.h"
#include "support/child_process.h"
#include "support/fakes_machine.h"
#include "support/native.h"

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/statvfs.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::commandOutput;
using testing_support::errorReply;
using testing_support::FakeDevices;
using testing_support::Use;
namespace stdfs = std::filesystem;

namespace {

const char* const kApi = R"({"defaultMode": "cloud", "enableNativeAPI": true})";

class Computer : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        start(kApi);
    }
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

uint64_t number(const std::string& command) {
    return std::stoull(trimmed(commandOutput(command)));
}

TEST_F(Computer, MouseKeyboardAndDisplayMethodsReachTheirBackEndOnTheMainThread) {
    Use<FakeDevices> devices;
    devices->displays = {{1920, 1080, 96, 24, 59.95}, {1280, 1024, 90, 24, 60.0}};
    json ok = kit::success();
    struct Case {
        const char* method;
        json data;
        json expected;
        std::vector<std::string> calls; // what reached the back end
    } cases[] = {
        {"computer.setMousePosition", {{"x", 100}, {"y", 200}}, ok, {"setMousePosition"}},
        {"computer.getMousePosition",
         nullptr,
         kit::success({{"x", 100}, {"y", 200}}),
         {"getMousePosition"}},
        // The second display lies right of the first.
        {"computer.setMousePosition", {{"x", 1920}, {"y", 0}}, ok, {"setMousePosition"}},
        {"computer.setMousePosition",
         {{"x", -1}, {"y", 0}},
         errorReply(errors::CE_CO_UNLTOSC),
         {"setMousePosition"}},
        {"computer.setMousePosition",
         {{"x", 1920}, {"y", 1024}},
         errorReply(errors::CE_CO_UNLTOSC),
         {"setMousePosition"}},
        {"computer.setMousePosition", {{"y", 1}}, errorReply(errors::CE_RT_NATRTER, "x"), {}},
        {"computer.setMousePosition", {{"x", 1}}, errorReply(errors::CE_RT_NATRTER, "y"), {}},
        {"computer.setMousePosition",
         {{"x", 1.5}, {"y", 1}},
         errorReply(errors::CE_RT_NATRTER),
         {}},
        {"computer.getMousePosition",
         nullptr,
         kit::success({{"x", 1920}, {"y", 0}}),
         {"getMousePosition"}},
        // Grabbing: on without a member, off while on, off again is an error.
        {"computer.setMouseGrabbing", nullptr, ok, {"setMouseGrabbing"}},
        {"computer.setMouseGrabbing", {{"grabbing", true}}, ok, {"setMouseGrabbing"}},
        {"computer.setMouseGrabbing", {{"grabbing", false}}, ok, {"setMouseGrabbing"}},
        {"computer.setMouseGrabbing",
         {{"grabbing", false}},
         errorReply(errors::CE_CO_UNLTOMG),
         {"setMouseGrabbing"}},
        {"computer.setMouseGrabbing", {{"grabbing", "no"}}, errorReply(errors::CE_RT_NATRTER), {}},
        // Keys: the code is translated once; a code outside the table never reaches the keyboard.
        {"computer.sendKey", {{"key", 0}}, ok, {"sendKey"}},
        {"computer.sendKey", {{"key", 0x24}, {"state", "down"}}, ok, {"sendKey"}},
        {"computer.sendKey", {{"key", 0x7E}, {"state", "up"}}, ok, {"sendKey"}},
        {"computer.sendKey", {{"key", 0x35}, {"state", "UP"}}, ok, {"sendKey"}},
        {"computer.sendKey", {{"key", 0x3F}}, errorReply(errors::CE_CO_UNLTOSK), {}},
        {"computer.sendKey", {{"key", -1}}, errorReply(errors::CE_CO_UNLTOSK), {}},
        {"computer.sendKey", {{"key", 127}}, errorReply(errors::CE_CO_UNLTOSK), {}},
        {"computer.sendKey", {{"key", 1u << 31}}, errorReply(errors::CE_CO_UNLTOSK), {}},
        {"computer.sendKey", {{"state", "down"}}, errorReply(errors::CE_RT_NATRTER, "key"), {}},
        {"computer.sendKey", {{"key", "a"}}, errorReply(errors::CE_RT_NATRTER), {}},
        {"computer.sendKey", {{"key", 0}, {"state", 1}}, errorReply(errors::CE_RT_NATRTER), {}},
        {"computer.getDisplays",
         nullptr,
         kit::success(json::array({{{"id", 0},
                                    {"resolution", {{"width", 1920}, {"height", 1080}}},
                                    {"dpi", 96},
                                    {"bpp", 24},
                                    {"refreshRate", 59.95}},
                                   {{"id", 1},
                                    {"resolution", {{"width", 1280}, {"height", 1024}}},
                                    {"dpi", 90},
                                    {"bpp", 24},
                                    {"refreshRate", 60.0}}})),
         {"getDisplays"}},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.data), c.expected) << c.method << " " << c.data;
        auto calls = devices->calls();
        std::vector<std::string> names;
        for (size_t i = seen; i < calls.size(); ++i) {
            names.push_back(calls[i].call);
            EXPECT_TRUE(calls[i].onMainThread) << c.method;
        }
        EXPECT_EQ(names, c.calls) << c.method << " " << c.data;
        seen = calls.size();
    }
    // Key codes become keysyms, states 0 press, 1 down, 2 up ("UP" is no state word).
    std::vector<json> keys;
    for (const auto& call : devices->calls()) {
        if (call.call == "sendKey") {
            keys.push_back(call.args);
        }
    }
    EXPECT_EQ(keys, (std::vector<json>{{'a', 0}, {0xff0d, 1}, {0xff52, 2}, {0xff1b, 0}}));
    EXPECT_EQ(devices->pointer, std::make_pair(1920, 0));
}

TEST_F(Computer, WithoutADisplayThePointerAndKeysFailAndTheDisplayListIsEmpty) {
    auto check = [](const char* where) {
        EXPECT_EQ(callNative("computer.getMousePosition"), errorReply(errors::CE_CO_UNLTOSC))
            << where;
        EXPECT_EQ(callNative("computer.setMousePosition", {{"x", 1}, {"y", 1}}),
                  errorReply(errors::CE_CO_UNLTOSC))
            << where;
        EXPECT_EQ(callNative("computer.setMouseGrabbing"), errorReply(errors::CE_CO_UNLTOMG))
            << where;
        EXPECT_EQ(callNative("computer.sendKey", {{"key", 0}}), errorReply(errors::CE_CO_UNLTOSK))
            << where;
        EXPECT_EQ(callNative("computer.getDisplays"), kit::success(json::array())) << where;
    };
    // The default of a build without a window system...
    check("no back end");
    // ...and a back end that finds no display answer alike.
    Use<FakeDevices> devices;
    devices->reachable = false;
    check("no display");
}

TEST_F(Computer, OnlyTheWindowSystemsMethodsRunOnTheMainThread) {
    auto table = router::getMethodMap();
    std::set<std::string> main{"computer.getDisplays", "computer.getMousePosition",
                               "computer.sendKey", "computer.setMouseGrabbing",
                               "computer.setMousePosition"};
    int methods = 0;
    for (const auto& [name, row] : table) {
        if (name.rfind("computer.", 0) == 0) {
            ++methods;
            EXPECT_EQ(row.thread == kit::Thread::main, main.count(name) == 1) << name;
        }
    }
    EXPECT_EQ(methods, 15);
}

// --- The machine facts beside independent programs -------------------------------------------

TEST_F(Computer, ProcessorAndMemoryMatchWhatTheSystemsToolsReport) {
    json cpu = callNative("computer.getCPUInfo")["returnValue"];
    EXPECT_EQ(cpu["logicalThreads"], number("nproc --all"));
    EXPECT_EQ(cpu["architecture"], callNative("computer.getArch")["returnValue"]);
    json lscpu = json::parse(commandOutput("lscpu -J"))["lscpu"];
    std::map<std::string, std::string> field;
    for (const auto& entry : lscpu) {
        field[entry["field"].get<std::string>()] = entry["data"].get<std::string>();
    }
    EXPECT_EQ(cpu["vendor"], field["Vendor ID:"]);
    EXPECT_EQ(cpu["model"], field["Model name:"]);
    unsigned sockets = std::stoul(field["Socket(s):"]);
    EXPECT_EQ(cpu["physicalUnits"], sockets);
    EXPECT_EQ(cpu["physicalCores"], sockets * std::stoul(field["Core(s) per socket:"]));
    EXPECT_GT(cpu["frequency"].get<uint64_t>(), 100'000'000u);

    json memory = callNative("computer.getMemoryInfo")["returnValue"];
    uint64_t total = number("free -b | awk '/^Mem:/ {print $2}'");
    uint64_t swap = number("free -b | awk '/^Swap:/ {print $2}'");
    EXPECT_EQ(memory["physical"]["total"], total);
    EXPECT_EQ(memory["virtual"]["total"], total + swap);
    uint64_t available = memory["physical"]["available"];
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
    EXPECT_GE(memory["virtual"]["available"].get<uint64_t>(), available);
}

TEST_F(Computer, SystemNamesMatchWhatTheSystemsToolsReport) {
    json os = callNative("computer.getOSInfo")["returnValue"];
    // The shell reads os-release as the format intends: it is a shell fragment.
    std::string shell = commandOutput(". /etc/os-release; printf '%s\\n%s\\n%s' \"$NAME\" "
                                      "\"$PRETTY_NAME\" \"$VERSION_ID\"");
    std::istringstream lines(shell);
    std::string name, pretty, versionId;
    std::getline(lines, name);
    std::getline(lines, pretty);
    std::getline(lines, versionId);
    EXPECT_EQ(os["name"], name);
    EXPECT_EQ(os["description"], pretty);
    EXPECT_EQ(
        os["version"].get<std::string>().rfind(versionId.substr(0, versionId.find('.')) + ".", 0),
        0u)
        << os;

    json kernel = callNative("computer.getKernelInfo")["returnValue"];
    EXPECT_EQ(kernel["variant"], trimmed(commandOutput("uname -s")));
    std::string release = trimmed(commandOutput("uname -r"));
    std::string majorMinor = release.substr(0, release.find('.', release.find('.') + 1));
    EXPECT_EQ(kernel["version"].get<std::string>().rfind(majorMinor + ".", 0), 0u) << kernel;

    EXPECT_EQ(callNative("computer.getHostname"), kit::success(trimmed(commandOutput("hostname"))));
    std::string id = trimmed(commandOutput("cat /etc/machine-id 2>/dev/null || "
                                           "cat /var/lib/dbus/machine-id"));
    EXPECT_EQ(callNative("computer.getMachineId"), kit::success(id));
}

TEST_F(Computer, TheRootDiskMatchesDfAndLsblk) {
    json disks = callNative("computer.getDisks")["returnValue"];
    ASSERT_TRUE(disks.is_array());
    // The disk that holds "/" as lsblk names it, and its size.
    std::string source = trimmed(commandOutput("df --output=source / | tail -n 1"));
    std::string parent = trimmed(commandOutput("lsblk -no PKNAME " + source + " 2>/dev/null"));
    std::string disk = parent.empty() ? stdfs::path(source).filename().string() : parent;
    uint64_t size = number("lsblk -bdno SIZE /dev/" + disk);
    const json* root = nullptr;
    for (const auto& entry : disks) {
        if (entry["total"] == size && !entry["mountPoint"].get<std::string>().empty()) {
            root = &entry;
        }
    }
    ASSERT_NE(root, nullptr) << disks.dump(1) << "\n" << disk << " " << size;
    // Free space moves while others write: compare with a margin of 1 %.
    uint64_t avail = number("df -B1 --output=avail " + (*root)["mountPoint"].get<std::string>() +
                            " | tail -n 1");
    uint64_t free = (*root)["free"];
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(avail), size / 100.0);
    for (size_t i = 0; i < disks.size(); ++i) {
        EXPECT_EQ(disks[i]["id"], i);
    }
}

TEST_F(Computer, NetworkInterfacesMatchIp) {
    json ours = callNative("computer.getNetworkInterfaces")["returnValue"];
    json ip = json::parse(commandOutput("ip -j addr"));
    std::set<std::string> named;
    for (const auto& link : ip) {
        std::string name = link["ifname"];
        std::set<std::string> expected;
        for (const auto& address : link["addr_info"]) {
            if (address["family"] == "inet" || address["family"] == "inet6") {
                expected.insert(std::string(address["family"] == "inet" ? "ipv4 " : "ipv6 ") +
                                address["local"].get<std::string>());
            }
        }
        if (expected.empty()) {
            EXPECT_FALSE(ours.contains(name)) << name << " has no address";
            continue;
        }
        named.insert(name);
        ASSERT_TRUE(ours.contains(name)) << name;
        std::set<std::string> got;
        bool loopback = link["link_type"] == "loopback";
        std::string mac = link.value("address", "");
        for (const auto& entry : ours[name]) {
            got.insert(entry["family"].get<std::string>() + " " +
                       entry["address"].get<std::string>());
            EXPECT_EQ(entry["isInternal"], loopback) << name;
            if (mac.size() == 17) {
                EXPECT_EQ(entry.value("mac", ""), mac) << name;
            } else {
                EXPECT_FALSE(entry.contains("mac")) << name;
            }
        }
        EXPECT_EQ(got, expected) << name;
    }
    EXPECT_EQ(ours.size(), named.size());
    EXPECT_TRUE(ours.contains("lo"));
}

// --- The readers on fixture trees ------------------------------------------------------------

TEST(ComputerFacts, KernelReleasesBecomeFourNumbers) {
    struct Case {
        const char* sysname;
        const char* release;
        const char* variant;
        const char* version;
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", "Linux", "6.1.0-18"},
        {"Linux", "5.15.0", "Linux", "5.15.0-0"},
        {"Linux", "6.8.12-1-pve-rt7", "Linux", "6.8.12-1"},
        {"Darwin", "22.1.0", "Darwin", "22.1.0-0"},
        {"FreeBSD", "13.2-RELEASE", "Unknown", "13.2.0-0"},
        {"Linux", "", "Linux", "0.0.0-0"},
    };
    for (const auto& c : cases) {
        auto info = computer::__kernelInfoFrom(c.sysname, c.release);
        EXPECT_EQ(info.variant, c.variant) << c.release;
        EXPECT_EQ(info.version, c.version) << c.release;
    }
}

TEST(ComputerFacts, MemoryCpuAndSystemFilesOfAnotherMachine) {
    testing_support::TempDir root;
    root.write("proc/meminfo", "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
                               "MemAvailable:    8000000 kB\nSwapTotal:       2000000 kB\n"
                               "SwapFree:        1500000 kB\n");
    auto memory = computer::getMemoryInfo(root.str());
    EXPECT_EQ(memory.physicalTotal, 16000000ull * 1024);
    EXPECT_EQ(memory.physicalAvailable, 8000000ull * 1024);
    EXPECT_EQ(memory.virtualTotal, 18000000ull * 1024);
    EXPECT_EQ(memory.virtualAvailable, 9500000ull * 1024);

    // Two packages of two cores with two threads each; the highest frequency from cpufreq.
    std::string cpuinfo;
    for (int cpu = 0; cpu < 8; ++cpu) {
        cpuinfo += "processor\t: " + std::to_string(cpu) +
                   "\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz\n"
                   "cpu MHz\t\t: 1200.000\nphysical id\t: " +
                   std::to_string(cpu / 4) + "\ncore id\t\t: " + std::to_string(cpu % 4 / 2) +
                   "\n\n";
    }
    root.write("proc/cpuinfo", cpuinfo);
    auto cpu = computer::getCPUInfo(root.str());
    EXPECT_EQ(cpu.vendor, "GenuineIntel");
    EXPECT_EQ(cpu.model, "Test CPU @ 3.00GHz");
    EXPECT_EQ(cpu.logicalThreads, 8u);
    EXPECT_EQ(cpu.physicalCores, 4u);
    EXPECT_EQ(cpu.physicalUnits, 2u);
    EXPECT_EQ(cpu.frequency, 1'200'000'000u);
    root.write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3000000\n");
    EXPECT_EQ(computer::getCPUInfo(root.str()).frequency, 3'000'000'000u);

    // An ARM kernel: no topology in cpuinfo, sysfs has it.
    testing_support::TempDir arm;
    arm.write("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\n\n");
    for (int i = 0; i < 2; ++i) {
        std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
        arm.write(dir + "physical_package_id", "0\n");
        arm.write(dir + "core_id", std::to_string(i) + "\n");
    }
    auto armCpu = computer::getCPUInfo(arm.str());
    EXPECT_EQ(armCpu.vendor, "");
    EXPECT_EQ(armCpu.logicalThreads, 2u);
    EXPECT_EQ(armCpu.physicalCores, 2u);
    EXPECT_EQ(armCpu.physicalUnits, 1u);
    EXPECT_EQ(armCpu.frequency, 0u);

    // os-release: quoting, the fallback file, and the format's defaults.
    testing_support::TempDir os;
    os.write("usr/lib/os-release",
             "NAME='Test \"OS\"'\nPRETTY_NAME=\"Test \\\"OS\\\" 22.04.3 LTS\"\n"
             "# a comment\nVERSION_ID=\"22.04\"\n");
    auto info = computer::getOSInfo(os.str());
    EXPECT_EQ(info.name, "Test \"OS\"");
    EXPECT_EQ(info.description, "Test \"OS\" 22.04.3 LTS");
    EXPECT_EQ(info.version, "22.4.0-0");
    testing_support::TempDir bare;
    auto none = computer::getOSInfo(bare.str());
    EXPECT_EQ(none.name, "Linux");
    EXPECT_EQ(none.description, "Linux");
    EXPECT_EQ(none.version, "0.0.0-0");

    EXPECT_EQ(computer::getMachineId(bare.str()), "");
    bare.write("var/lib/dbus/machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(computer::getMachineId(bare.str()), "0123456789abcdef0123456789abcdef");
    bare.write("etc/machine-id", "\n");
    EXPECT_EQ(computer::getMachineId(bare.str()), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(computer::getMemoryInfo(bare.str()).physicalTotal, 0u);
    EXPECT_EQ(computer::getCPUInfo(bare.str()).logicalThreads, 0u);
}

TEST(ComputerFacts, GraphicsCardsAreTheCardDevicesNotTheirConnectors) {
    testing_support::TempDir root;
    EXPECT_TRUE(computer::getGPUs(root.str()).empty());
    root.write("sys/class/drm/card1/device/vendor", "0x1002\n");
    root.write("sys/class/drm/card1/device/device", "0x73bf\n");
    root.write("sys/class/drm/card1/device/mem_info_vram_total", "17163091968\n");
    root.write("sys/class/drm/card1/device/mem_info_gtt_total", "8589934592\n");
    root.write("sys/class/drm/card0/device/vendor", "0x8086\n");
    root.write("sys/class/drm/card0/device/device", "0x9a49\n");
    root.write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    root.write("sys/class/drm/card10/device/vendor", "0xabcd\n");
    root.write("sys/class/drm/renderD128/dev", "226:128\n");
    auto gpus = computer::getGPUs(root.str());
    ASSERT_EQ(gpus.size(), 3u);
    EXPECT_EQ(gpus[0].vendorId, "0x8086");
    EXPECT_EQ(gpus[0].deviceId, "0x9a49");
    EXPECT_EQ(gpus[0].vendor, "Intel");
    EXPECT_EQ(gpus[0].dedicatedMemory, 0u);
    EXPECT_EQ(gpus[1].vendor, "AMD");
    EXPECT_EQ(gpus[1].dedicatedMemory, 17163091968u);
    EXPECT_EQ(gpus[1].sharedMemory, 8589934592u);
    EXPECT_EQ(gpus[2].vendorId, "0xabcd");
    EXPECT_EQ(gpus[2].vendor, "");
}

TEST(ComputerFacts, DisksAreWholeMediaWithTheirMountsAndFreeSpace) {
    testing_support::TempDir root;
    auto link = [&](const std::string& from, const std::string& to) {
        stdfs::create_directories((root.path() / from).parent_path());
        stdfs::create_symlink(to, root.path() / from);
    };
    // sda: two partitions, one mounted twice (a bind mount) and one through device mapper.
    root.write("sys/devices/pci0/block/sda/size", "1000000\n");
    root.write("sys/devices/pci0/block/sda/device/vendor", "ATA     \n");
    root.write("sys/devices/pci0/block/sda/device/model", "Test Disk 512\n");
    root.write("sys/devices/pci0/block/sda/sda1/partition", "1\n");
    root.write("sys/devices/pci0/block/sda/sda2/partition", "2\n");
    root.write("sys/devices/virtual/block/dm-0/size", "500\n");
    link("sys/devices/virtual/block/dm-0/slaves/sda2", "../../../../pci0/block/sda/sda2");
    // sdb: no mount point. loop0: a virtual device, not a medium.
    root.write("sys/devices/pci0/block/sdb/size", "2048\n");
    root.write("sys/devices/pci0/block/sdb/device/serial", "SN-42\n");
    root.write("sys/devices/virtual/block/loop0/size", "64\n");
    link("sys/block/sda", "../devices/pci0/block/sda");
    link("sys/block/sdb", "../devices/pci0/block/sdb");
    link("sys/block/loop0", "../devices/virtual/block/loop0");
    link("sys/block/dm-0", "../devices/virtual/block/dm-0");
    for (const char* name : {"sda", "sdb", "loop0", "dm-0"}) {
        link(std::string("sys/class/block/") + name, std::string("../../block/") + name);
    }
    link("sys/class/block/sda1", "../../devices/pci0/block/sda/sda1");
    link("sys/class/block/sda2", "../../devices/pci0/block/sda/sda2");
    root.write("dev/sda1", "");
    root.write("dev/dm-0", "");
    link("dev/mapper/vault", "../dm-0");
    root.write("mnt/data/.keep", "");
    root.write("mnt/data bind/.keep", "");
    root.write("home/.keep", "");
    root.write("proc/self/mounts", "proc /proc proc rw 0 0\n"
                                   "/dev/sda1 /mnt/data ext4 rw 0 0\n"
                                   "/dev/mapper/vault /home ext4 rw 0 0\n"
                                   "/dev/sda1 /mnt/data\\040bind ext4 rw 0 0\n"
                                   "/dev/loop0 /snap squashfs ro 0 0\n");
    auto disks = computer::getDisks(root.str());
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].id, 0);
    EXPECT_EQ(disks[0].vendor, "ATA");
    EXPECT_EQ(disks[0].model, "Test Disk 512");
    EXPECT_EQ(disks[0].mountPoint, "/mnt/data");
    EXPECT_EQ(disks[0].total, 1000000ull * 512);
    // Every mount point lies on the test's own file system, which counts once.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(root.str().c_str(), &space), 0);
    double expected = static_cast<double>(space.f_bavail) * space.f_frsize;
    EXPECT_NEAR(static_cast<double>(disks[0].free), expected, expected / 100);
    EXPECT_EQ(disks[1].id, 1);
    EXPECT_EQ(disks[1].serial, "SN-42");
    EXPECT_EQ(disks[1].mountPoint, "");
    EXPECT_EQ(disks[1].free, 0u);
    EXPECT_EQ(disks[1].total, 2048u * 512);
}

// A hand-made interface list shows what a machine may have and this one lacks: a tunnel whose
// link-layer address is 4 bytes long, an interface without any address, entries without one.
TEST(ComputerFacts, InterfaceListsBecomeAddressesWithTheirHardwareAddress) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    sockaddr_in tunnel4{};
    tunnel4.sin_family = AF_INET;
    ::inet_pton(AF_INET, "172.16.0.1", &tunnel4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_scope_id = 2;
    ::inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    sockaddr_ll ether{};
    ether.sll_family = AF_PACKET;
    ether.sll_halen = 6;
    const unsigned char mac[6] = {0x02, 0xAB, 0x00, 0x10, 0xfe, 0x01};
    std::memcpy(ether.sll_addr, mac, 6);
    sockaddr_ll tunnelLink{};
    tunnelLink.sll_family = AF_PACKET;
    tunnelLink.sll_halen = 4;
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;

    char eth0[] = "eth0", tun0[] = "tun0", dummy[] = "dummy0";
    ifaddrs entries[7]{};
    auto fill = [&](int i, char* name, void* address, unsigned flags) {
        entries[i].ifa_name = name;
        entries[i].ifa_addr = static_cast<sockaddr*>(address);
        entries[i].ifa_flags = flags;
        entries[i].ifa_next = i + 1 < 7 ? &entries[i + 1] : nullptr;
    };
    fill(0, eth0, &ether, IFF_UP);
    fill(1, tun0, &tunnelLink, IFF_UP);
    fill(2, dummy, &unspecified, IFF_UP);
    fill(3, eth0, &v4, IFF_UP);
    fill(4, tun0, &tunnel4, IFF_UP);
    fill(5, eth0, nullptr, IFF_UP);
    fill(6, eth0, &v6, IFF_UP);
    auto interfaces = computer::__interfacesFrom(entries);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].name, "eth0");
    ASSERT_EQ(interfaces[0].addresses.size(), 2u);
    EXPECT_EQ(interfaces[0].addresses[0].address, "10.1.2.3");
    EXPECT_EQ(interfaces[0].addresses[0].family, "ipv4");
    EXPECT_EQ(interfaces[0].addresses[1].address, "fe80::1");
    EXPECT_EQ(interfaces[0].addresses[1].family, "ipv6");
    EXPECT_EQ(interfaces[0].addresses[1].mac, "02:ab:00:10:fe:01");
    EXPECT_FALSE(interfaces[0].addresses[0].isInternal);
    EXPECT_EQ(interfaces[1].name, "tun0");
    ASSERT_EQ(interfaces[1].addresses.size(), 1u);
    EXPECT_FALSE(interfaces[1].addresses[0].mac.has_value());
}

} // namespace
