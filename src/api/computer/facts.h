#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ifaddrs;

// Facts about the machine, read from the kernel's files and calls. Each reader answers neutral
// values (empty text, zero counts, empty lists) for what the system does not tell. Any thread.
//
// `root` is where the system's files are looked up: "/" on a running system; tests point it at
// a small tree of their own.
namespace computer {

struct MemoryInfo {
    uint64_t physicalTotal = 0;
    uint64_t physicalAvailable = 0;
    // Memory that can be committed: physical memory and swap together.
    uint64_t virtualTotal = 0;
    uint64_t virtualAvailable = 0;
};

struct KernelInfo {
    std::string variant; // "Linux", or "Unknown"
    std::string version; // "6.1.0-18" from the release "6.1.0-18-amd64"
};

struct OSInfo {
    std::string name;        // "Debian GNU/Linux"
    std::string description; // "Debian GNU/Linux 12 (bookworm)"
    std::string version;     // "12.0.0-0"
};

struct CPUInfo {
    std::string vendor;
    std::string model;
    uint64_t frequency = 0; // hertz
    unsigned logicalThreads = 0;
    unsigned physicalCores = 0;
    unsigned physicalUnits = 0;
};

struct GPUInfo {
    std::string deviceId; // "0x1234"
    std::string vendorId; // "0x8086"
    std::string vendor;   // "Intel", or "" for a vendor the table does not know
    uint64_t dedicatedMemory = 0;
    uint64_t sharedMemory = 0;
};

struct DiskInfo {
    int id = 0;
    std::string vendor;
    std::string model;
    std::string serial;
    std::string mountPoint; // the first, or ""
    uint64_t total = 0;
    uint64_t free = 0; // available to unprivileged users, over every mount point
};

struct InterfaceAddress {
    std::string address;
    std::string family; // "ipv4" or "ipv6"
    bool isInternal = false;
    std::optional<std::string> mac;
};

struct NetworkInterface {
    std::string name;
    std::vector<InterfaceAddress> addresses;
};

MemoryInfo getMemoryInfo(const std::string& root = "/");
KernelInfo getKernelInfo();
// `sysname` "Linux" and `release` "6.1.0-18-amd64" as uname gives them.
KernelInfo __kernelInfoFrom(const std::string& sysname, const std::string& release);
OSInfo getOSInfo(const std::string& root = "/");
CPUInfo getCPUInfo(const std::string& root = "/");
std::vector<GPUInfo> getGPUs(const std::string& root = "/");
std::vector<DiskInfo> getDisks(const std::string& root = "/");
std::string getHostname();
std::string getMachineId(const std::string& root = "/");
// Nothing when the system's interface list cannot be read.
std::optional<std::vector<NetworkInterface>> getNetworkInterfaces();
// The interfaces of a list as getifaddrs() gives it, in list order.
std::vector<NetworkInterface> __interfacesFrom(const ifaddrs* list);

} // namespace computer
