#include "api/computer/computer.h"

#include "api/computer/facts.h"
#include "core/log.h"
#include "kit/kit.h"

#include <sys/utsname.h>

using json = nlohmann::json;

namespace computer {
namespace {

// What a build without a window system, or a process without a display, has.
class NoDevices : public Devices {
public:
    std::optional<std::pair<int, int>> getMousePosition() override { return std::nullopt; }
    bool setMousePosition(int, int) override { return false; }
    bool setMouseGrabbing(bool) override { return false; }
    bool sendKey(uint32_t, SendKeyState) override { return false; }
    std::vector<DisplayInfo> getDisplays() override { return {}; }
};

// Built on first use, which avoids any dependence on the order of global initialisation.
// `setDevices` assigns through the returned reference, without a lock.
std::unique_ptr<Devices>& installed() {
    static std::unique_ptr<Devices> current = std::make_unique<NoDevices>();
    return current;
}

} // namespace

void setDevices(std::unique_ptr<Devices> next) {
    installed() = next ? std::move(next) : std::make_unique<NoDevices>();
}

Devices& devices() {
    return *installed();
}

// Reduces the machine name that `uname` reports to a short fixed set. It describes the running
// kernel, not the build: a 32-bit program on an x86_64 kernel usually gets "x64".
std::string getArch() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return "unknown";
    }
    std::string machine = names.machine;
    if (machine == "x86_64") {
        return "x64";
    }
    // The prefix covers names such as armv7l and arm64; aarch64 does not start with it and is
    // listed separately. `compare` also accepts a name shorter than three characters.
    if (machine.compare(0, 3, "arm") == 0 || machine == "aarch64") {
        return "arm";
    }
    if (machine == "ia64" || machine == "IA64") {
        return "itanium";
    }
    if (machine == "i686" || machine == "i386") {
        return "ia32";
    }
    // Any other machine, riscv64 for example, ends here.
    return "unknown";
}

namespace controllers {

json getMemoryInfo(const kit::Call&) {
    MemoryInfo memory = computer::getMemoryInfo();
    return kit::success(
        {{"physical", {{"total", memory.physicalTotal}, {"available", memory.physicalAvailable}}},
         {"virtual", {{"total", memory.virtualTotal}, {"available", memory.virtualAvailable}}}});
}

json getArch(const kit::Call&) {
    return kit::success(computer::getArch());
}

json getKernelInfo(const kit::Call&) {
    KernelInfo kernel = computer::getKernelInfo();
    return kit::success({{"variant", kernel.variant}, {"version", kernel.version}});
}

json getOSInfo(const kit::Call&) {
    OSInfo os = computer::getOSInfo();
    return kit::success(
        {{"name", os.name}, {"description", os.description}, {"version", os.version}});
}

json getCPUInfo(const kit::Call&) {
    CPUInfo cpu = computer::getCPUInfo();
    return kit::success({{"vendor", cpu.vendor},
                         {"model", cpu.model},
                         {"frequency", cpu.frequency},
                         {"architecture", computer::getArch()},
                         {"logicalThreads", cpu.logicalThreads},
                         {"physicalCores", cpu.physicalCores},
                         {"physicalUnits", cpu.physicalUnits}});
}

json getGPUs(const kit::Call&) {
    json list = json::array();
    for (const GPUInfo& gpu : computer::getGPUs()) {
        list.push_back({{"id", list.size()},
                        {"deviceId", gpu.deviceId},
                        {"vendorId", gpu.vendorId},
                        {"vendor", gpu.vendor},
                        {"dedicatedMemory", gpu.dedicatedMemory},
                        {"sharedMemory", gpu.sharedMemory}});
    }
    return kit::success(std::move(list));
}

json getDisplays(const kit::Call&) {
    json list = json::array();
    for (const DisplayInfo& display : devices().getDisplays()) {
        list.push_back({{"id", list.size()},
                        {"resolution", {{"width", display.width}, {"height", display.height}}},
                        {"dpi", display.dpi},
                        {"bpp", display.bpp},
                        {"refreshRate", display.refreshRate}});
    }
    return kit::success(std::move(list));
}

json getDisks(const kit::Call&) {
    json list = json::array();
    for (const DiskInfo& disk : computer::getDisks()) {
        list.push_back({{"id", disk.id},
                        {"vendor", disk.vendor},
                        {"model", disk.model},
                        {"serial", disk.serial},
                        {"mountPoint", disk.mountPoint},
                        {"total", disk.total},
                        {"free", disk.free}});
    }
    return kit::success(std::move(list));
}

json getMousePosition(const kit::Call&) {
    auto position = devices().getMousePosition();
    if (!position) {
        // The catalogue has one code for the pointer: without a display it can be neither read
        // nor set.
        return kit::failure(errors::CE_CO_UNLTOSC);
    }
    return kit::success({{"x", position->first}, {"y", position->second}});
}

json getHostname(const kit::Call&) {
    return kit::success(computer::getHostname());
}

json getMachineId(const kit::Call&) {
    return kit::success(computer::getMachineId());
}

json setMousePosition(const kit::Call& call) {
    int x = static_cast<int>(call.integer("x"));
    int y = static_cast<int>(call.integer("y"));
    if (!devices().setMousePosition(x, y)) {
        debug::log(debug::WARNING, "The pointer cannot be moved to " + std::to_string(x) + ", " +
                                       std::to_string(y) +
                                       ": no display shows that point, or none is reachable.");
        return kit::failure(errors::CE_CO_UNLTOSC);
    }
    return kit::success();
}

json setMouseGrabbing(const kit::Call& call) {
    if (!devices().setMouseGrabbing(call.boolean("grabbing"))) {
        return kit::failure(errors::CE_CO_UNLTOMG);
    }
    return kit::success();
}

json sendKey(const kit::Call& call) {
    auto key = call.integer("key");
    const auto& state = call.string("state");
    auto keysym = __keysymFor(key);
    if (!keysym) {
        debug::log(debug::WARNING, "The key code " + std::to_string(key) + " names no key.");
        return kit::failure(errors::CE_CO_UNLTOSK);
    }
    if (!devices().sendKey(*keysym, state == "down" ? down : state == "up" ? up : press)) {
        return kit::failure(errors::CE_CO_UNLTOSK);
    }
    return kit::success();
}

json getNetworkInterfaces(const kit::Call&) {
    auto interfaces = computer::getNetworkInterfaces();
    if (!interfaces) {
        return kit::failure(errors::CE_CO_UNLTONI);
    }
    json result = json::object();
    for (const NetworkInterface& interface : *interfaces) {
        json& addresses = result[interface.name] = json::array();
        for (const InterfaceAddress& address : interface.addresses) {
            json entry = {{"address", address.address},
                          {"family", address.family},
                          {"isInternal", address.isInternal}};
            if (address.mac) {
                entry["mac"] = *address.mac;
            }
            addresses.push_back(std::move(entry));
        }
    }
    return kit::success(std::move(result));
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using kit::Thread;
    using namespace controllers;
    const kit::Type point = object({{"x", int32(), required, "Pixels from the left."},
                                    {"y", int32(), required, "Pixels from the top."}})
                                .named("Point", "A point of the screen.");
    const kit::Type architecture =
        choice({"x64", "arm", "itanium", "ia32", "unknown"}).named("Architecture");
    const auto bytesOf = [](const char* what) {
        return kit::Member(what, uint64(), required, "Bytes.");
    };
    static const kit::MethodTable table{
        {"computer.getArch",
         getArch,
         "The processor's architecture.",
         {},
         value(architecture),
         Thread::quick},
        {"computer.getCPUInfo",
         getCPUInfo,
         "The processor: vendor, model, highest frequency, architecture, and the counts of "
         "threads, cores and packages (0 when unknown).",
         {},
         value(object({{"vendor", text(), required, ""},
                       {"model", text(), required, ""},
                       {"frequency", uint64(), required, "The highest frequency, in hertz."},
                       {"architecture", architecture, required, ""},
                       {"logicalThreads", uint64(), required, ""},
                       {"physicalCores", uint64(), required, ""},
                       {"physicalUnits", uint64(), required, "Processor packages."}})
                   .named("CPUInfo"))},
        {"computer.getDisks",
         getDisks,
         "The whole storage media (virtual devices left out), with their size, where they are "
         "mounted and the bytes free there.",
         {},
         value(list(object({{"id", integer(), required, ""},
                            {"vendor", text(), required, ""},
                            {"model", text(), required, ""},
                            {"serial", text(), required, ""},
                            {"mountPoint", text(), required, "The first; \"\" when none."},
                            bytesOf("total"),
                            {"free", uint64(), required,
                             "Bytes available to unprivileged users, over every mount point."}})
                        .named("Disk")))},
        {"computer.getDisplays",
         getDisplays,
         "One entry per monitor: its resolution, dpi, depth and refresh rate; [] without a "
         "display.",
         {},
         value(list(object({{"id", integer(0), required, ""},
                            {"resolution",
                             object({{"width", int32(), required, "Pixels."},
                                     {"height", int32(), required, "Pixels."}}),
                             required, ""},
                            {"dpi", int32(), required, ""},
                            {"bpp", int32(), required, "Bits per pixel."},
                            {"refreshRate", number(), required, "Hertz; 0 when it does not say."}})
                        .named("Display"))),
         Thread::main},
        {"computer.getGPUs",
         getGPUs,
         "The graphics devices: ids, vendor and the memory the driver tells; [] without one.",
         {},
         value(list(
             object({{"id", integer(0), required, ""},
                     {"deviceId", text(), required, "Such as \"0x1234\"."},
                     {"vendorId", text(), required, "Such as \"0x8086\"."},
                     {"vendor", text(), required, "\"\" for a vendor the runtime does not know."},
                     bytesOf("dedicatedMemory"),
                     bytesOf("sharedMemory")})
                 .named("GPU")))},
        {"computer.getHostname",
         getHostname,
         "The host name; \"\" when it cannot be read.",
         {},
         value(text())},
        {"computer.getKernelInfo",
         getKernelInfo,
         "The kernel.",
         {},
         value(object({{"variant", text(), required, "\"Linux\", or \"Unknown\"."},
                       {"version", text(), required, "Such as \"6.1.0-18\"."}})
                   .named("KernelInfo"))},
        {"computer.getMachineId",
         getMachineId,
         "The machine id (/etc/machine-id); \"\" when the system has none.",
         {},
         value(text())},
        {"computer.getMemoryInfo",
         getMemoryInfo,
         "Physical memory, and memory that can be committed (swap included): total and "
         "available bytes.",
         {},
         value(object({{"physical", object({bytesOf("total"), bytesOf("available")}), required, ""},
                       {"virtual", object({bytesOf("total"), bytesOf("available")}), required, ""}})
                   .named("MemoryInfo"))},
        {"computer.getMousePosition",
         getMousePosition,
         "The pointer in screen coordinates; CE_CO_UNLTOSC without a display.",
         {},
         value(point),
         Thread::main},
        {"computer.getNetworkInterfaces",
         getNetworkInterfaces,
         "The network interfaces' addresses; CE_CO_UNLTONI when they cannot be read.",
         {},
         value(map(list(object({{"address", text(), required, ""},
                                {"family", choice({"ipv4", "ipv6"}), required, ""},
                                {"isInternal", boolean(), required, "A loopback address."},
                                {"mac", text(), optional,
                                 "Six lower-case hexadecimal bytes joined by \":\", when the "
                                 "interface has such an address."}})
                            .named("NetworkAddress"))),
               "The addresses by interface name.")},
        {"computer.getOSInfo",
         getOSInfo,
         "The operating system, from /etc/os-release.",
         {},
         value(object({{"name", text(), required, "Such as \"Debian GNU/Linux\"."},
                       {"description", text(), required,
                        "Such as \"Debian GNU/Linux 12 (bookworm)\"."},
                       {"version", text(), required, "Such as \"12.0.0-0\"."}})
                   .named("OSInfo"))},
        {"computer.sendKey",
         sendKey,
         "Sends a key press to the focused window; CE_CO_UNLTOSK for a code that names no key or "
         "without a display.",
         {{"key", integer(), required, "A macOS virtual key code."},
          {"state", choice({"down", "up", "press"}), byDefault("press"),
           "Down, up, or a whole press (any other value)."}},
         ok(),
         Thread::main},
        {"computer.setMouseGrabbing",
         setMouseGrabbing,
         "Keeps the pointer inside the window or lets it go; CE_CO_UNLTOMG when it cannot.",
         {{"grabbing", boolean(), byDefault(true), "Keep it inside."}},
         ok(),
         Thread::main},
        {"computer.setMousePosition",
         setMousePosition,
         "Moves the pointer to a point of the screen; CE_CO_UNLTOSC for a point that no display "
         "shows.",
         {{"x", int32(), required, "Pixels from the left."},
          {"y", int32(), required, "Pixels from the top."}},
         ok(),
         Thread::main},
    };
    return table;
}

} // namespace computer
