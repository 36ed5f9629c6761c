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

namespace controllers {

json getMemoryInfo(const json&) {
    MemoryInfo memory = computer::getMemoryInfo();
    return kit::success(
        {{"physical", {{"total", memory.physicalTotal}, {"available", memory.physicalAvailable}}},
         {"virtual", {{"total", memory.virtualTotal}, {"available", memory.virtualAvailable}}}});
}

json getArch(const json&) {
    return kit::success(computer::getArch());
}

json getKernelInfo(const json&) {
    KernelInfo kernel = computer::getKernelInfo();
    return kit::success({{"variant", kernel.variant}, {"version", kernel.version}});
}

json getOSInfo(const json&) {
    OSInfo os = computer::getOSInfo();
    return kit::success(
        {{"name", os.name}, {"description", os.description}, {"version", os.version}});
}

json getCPUInfo(const json&) {
    CPUInfo cpu = computer::getCPUInfo();
    return kit::success({{"vendor", cpu.vendor},
                         {"model", cpu.model},
                         {"frequency", cpu.frequency},
                         {"architecture", computer::getArch()},
                         {"logicalThreads", cpu.logicalThreads},
                         {"physicalCores", cpu.physicalCores},
                         {"physicalUnits", cpu.physicalUnits}});
}

json getGPUs(const json&) {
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

json getDisplays(const json&) {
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

json getDisks(const json&) {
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

json getMousePosition(const json&) {
    auto position = devices().getMousePosition();
    if (!position) {
        // The catalogue has one code for the pointer: without a display it can be neither read
        // nor set.
        return kit::failure(errors::CE_CO_UNLTOSC);
    }
    return kit::success({{"x", position->first}, {"y", position->second}});
}

json getHostname(const json&) {
    return kit::success(computer::getHostname());
}

json getMachineId(const json&) {
    return kit::success(computer::getMachineId());
}

json setMousePosition(const json& input) {
    if (auto missing = kit::require(input, {"x", "y"})) {
        return *missing;
    }
    int x = kit::get<int>(input, "x");
    int y = kit::get<int>(input, "y");
    if (!devices().setMousePosition(x, y)) {
        debug::log(debug::WARNING, "The pointer cannot be moved to " + std::to_string(x) + ", " +
                                       std::to_string(y) +
                                       ": no display shows that point, or none is reachable.");
        return kit::failure(errors::CE_CO_UNLTOSC);
    }
    return kit::success();
}

json setMouseGrabbing(const json& input) {
    if (!devices().setMouseGrabbing(kit::optional<bool>(input, "grabbing", true))) {
        return kit::failure(errors::CE_CO_UNLTOMG);
    }
    return kit::success();
}

json sendKey(const json& input) {
    if (auto missing = kit::require(input, {"key"})) {
        return *missing;
    }
    auto key = kit::get<int64_t>(input, "key");
    std::string state = kit::optional<std::string>(input, "state", "");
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

json getNetworkInterfaces(const json&) {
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
    using kit::Thread;
    static const kit::MethodTable table{
        {"computer.getArch", controllers::getArch, Thread::quick},
        {"computer.getCPUInfo", controllers::getCPUInfo},
        {"computer.getDisks", controllers::getDisks},
        {"computer.getDisplays", controllers::getDisplays, Thread::main},
        {"computer.getGPUs", controllers::getGPUs},
        {"computer.getHostname", controllers::getHostname},
        {"computer.getKernelInfo", controllers::getKernelInfo},
        {"computer.getMachineId", controllers::getMachineId},
        {"computer.getMemoryInfo", controllers::getMemoryInfo},
        {"computer.getMousePosition", controllers::getMousePosition, Thread::main},
        {"computer.getNetworkInterfaces", controllers::getNetworkInterfaces},
        {"computer.getOSInfo", controllers::getOSInfo},
        {"computer.sendKey", controllers::sendKey, Thread::main},
        {"computer.setMouseGrabbing", controllers::setMouseGrabbing, Thread::main},
        {"computer.setMousePosition", controllers::setMousePosition, Thread::main},
    };
    return table;
}

} // namespace computer
