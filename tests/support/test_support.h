#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system temporary directory, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes `content` to the relative path `name`, creating parent directories.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

std::string readAll(const std::filesystem::path& path);

// How many descriptors this process has open (the count includes one the listing itself holds,
// so compare counts taken by this function only).
std::size_t openDescriptors();
// What each open descriptor refers to, one "fd -> target" a line, for the message of a check.
std::string describeDescriptors();

// A loopback port held by a listening socket for as long as the object lives, so that a server
// asked to use it cannot.
class TakenPort {
public:
    TakenPort();
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Starts the configuration store as the runtime does, for an application in `appDir` with its
// files read from that directory: forgets the previous configuration, records the command line
// (the executable in `appDir`, then `args`) and loads `corvane.config.json` from there. The
// result of settings::init.
bool loadSettings(const std::string& appDir, const std::vector<std::string>& args = {});

// `size` bytes of a fixed pseudo-random sequence: every byte value occurs, and a shifted or
// truncated copy does not compare equal.
std::string bytePattern(size_t size);

} // namespace testing_support
