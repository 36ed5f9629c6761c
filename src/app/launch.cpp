#include "app/launch.h"

#include "app/instance.h"
#include "core/files/files.h"
#include "core/text/html.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace launch {
namespace {

std::mutex lock;
std::string pagePath;
// The folder made for the page alone (removed with it); empty when it is a shared place.
std::string ownFolder;

// A file:// address of an absolute path, with everything but the plain characters of a path
// percent-encoded.
std::string fileUrl(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("/-._~", c) != nullptr;
        if (plain && c != '\0') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// A new folder that only this user can open, under the temporary folder.
std::string makeOwnFolder(std::string& problem) {
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && temp[0] == '/' ? temp : "/tmp") + "/corvane-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        problem = "cannot make a private folder in " + pattern.substr(0, pattern.rfind('/')) +
                  ": " + std::strerror(errno);
        return "";
    }
    return pattern;
}

} // namespace

std::string writePage(const std::string& appId, const std::string& url, std::string& problem) {
    removePage();
    std::string folder = instance::placeFor(appId);
    std::string made;
    if (appId.empty() || !instance::makePrivatePlace(folder).empty()) {
        folder = made = makeOwnFolder(problem);
        if (folder.empty()) {
            return "";
        }
    }
    std::string path = folder + "/launch-XXXXXX.html";
    // Made new (O_EXCL) and readable by this user alone, whatever the umask says.
    int fd = ::mkstemps(path.data(), 5);
    if (fd < 0) {
        problem = "cannot write a page in " + folder + ": " + std::strerror(errno);
        if (!made.empty()) {
            ::rmdir(made.c_str());
        }
        return "";
    }
    std::string page = helpers::pageGoingTo(url, appId);
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fs::writeAll(fd, page);
    written = ::close(fd) == 0 && written;
    if (!written) {
        problem = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        if (!made.empty()) {
            ::rmdir(made.c_str());
        }
        return "";
    }
    std::lock_guard<std::mutex> guard(lock);
    pagePath = path;
    ownFolder = made;
    return fileUrl(path);
}

void removePage() {
    std::lock_guard<std::mutex> guard(lock);
    if (!pagePath.empty()) {
        ::unlink(pagePath.c_str());
        pagePath.clear();
    }
    if (!ownFolder.empty()) {
        ::rmdir(ownFolder.c_str());
        ownFolder.clear();
    }
}

} // namespace launch
