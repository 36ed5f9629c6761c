#include "api/updater/install.h"

#include "core/files/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using json = nlohmann::json;

namespace updater::install {
namespace {

constexpr const char* kJournalName = "/.corvane-update.json";
constexpr const char* kJournalTemporary = ".corvane-update.json.tmp-";
constexpr const char* kDownloadMark = ".download-";
constexpr int kJournalFormat = 1;

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A rename is on the disk once its folder is.
bool flushFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool flushFolders(const std::vector<File>& files) {
    bool ok = true;
    for (const auto& file : files) {
        ok = flushFolder(folderOf(file.target)) && ok;
    }
    return ok;
}

json toJson(const Journal& journal) {
    json files = json::array();
    for (const auto& file : journal.files) {
        files.push_back({{"target", file.target},
                         {"staged", file.staged},
                         {"previous", file.previous},
                         {"runtime", file.runtime}});
    }
    json value{{"format", kJournalFormat},
               {"phase", journal.phase},
               {"version", journal.version},
               {"from", journal.from},
               {"files", files},
               {"program", journal.program},
               {"watcher", journal.watcher},
               {"startTimeout", journal.startTimeoutMs},
               {"tries", journal.tries},
               {"failed", journal.failed}};
    if (journal.rolledBack) {
        value["rolledBack"] = {{"version", journal.rolledBack->version},
                               {"to", journal.rolledBack->to},
                               {"reason", journal.rolledBack->reason}};
    }
    return value;
}

std::string textOf(const json& object, const char* name) {
    auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// A copy of `from` at `to`, flushed: the previous version where a second name cannot be made
// (a file system without hard links).
bool copyFlushed(const std::string& from, const std::string& to) {
    auto file = fs::readFile(from);
    if (file.status != errors::CE_ST_OK) {
        return false;
    }
    struct stat info {};
    ::stat(from.c_str(), &info);
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
    if (fd < 0) {
        return false;
    }
    bool ok = fs::writeAll(fd, file.data) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The previous version of `file` kept under its previous name: a second name of the file as it
// is (no byte copied), made under a temporary name and renamed, so that a previous version of
// an earlier update is replaced whole.
bool keepPrevious(const File& file) {
    struct stat target {};
    struct stat previous {};
    if (::stat(file.target.c_str(), &target) != 0) {
        return true;
    }
    // Kept already, by a start that was cut short (rename would leave a second name of the same
    // file where it is).
    if (::stat(file.previous.c_str(), &previous) == 0 && previous.st_dev == target.st_dev &&
        previous.st_ino == target.st_ino) {
        return true;
    }
    std::string temporary = file.previous + ".tmp";
    ::unlink(temporary.c_str());
    if (::link(file.target.c_str(), temporary.c_str()) != 0 &&
        !copyFlushed(file.target, temporary)) {
        return false;
    }
    return ::rename(temporary.c_str(), file.previous.c_str()) == 0;
}

void setCloseOnExec(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFD, on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC);
    }
}

// Every descriptor from 3 on closes when the process becomes another program: the server's
// sockets and the files a new version must not inherit.
void closeAllOnExec() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd >= 3 && fd != own) {
            setCloseOnExec(fd, true);
        }
    }
    ::closedir(dir);
}

std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// The process's environment without the watch's variable.
std::vector<char*> environmentWithoutWatch() {
    std::vector<char*> env;
    size_t length = std::strlen(kWatchVariable);
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, kWatchVariable, length) != 0 || (*entry)[length] != '=') {
            env.push_back(*entry);
        }
    }
    env.push_back(nullptr);
    return env;
}

void say(const std::string& text) {
    std::string line = text + "\n";
    fs::writeAll(2, line);
}

Journal journalOf(const json& value) {
    Journal journal;
    journal.phase = textOf(value, "phase");
    journal.version = textOf(value, "version");
    journal.from = textOf(value, "from");
    journal.program = textOf(value, "program");
    journal.watcher = textOf(value, "watcher");
    journal.startTimeoutMs = value.value("startTimeout", int64_t{0});
    journal.tries = value.value("tries", 0);
    for (const auto& file : value.value("files", json::array())) {
        if (file.is_object()) {
            journal.files.push_back({textOf(file, "target"), textOf(file, "staged"),
                                     textOf(file, "previous"), file.value("runtime", false)});
        }
    }
    for (const auto& version : value.value("failed", json::array())) {
        if (version.is_string()) {
            journal.failed.push_back(version.get<std::string>());
        }
    }
    if (value.contains("rolledBack") && value["rolledBack"].is_object()) {
        const json& back = value["rolledBack"];
        journal.rolledBack =
            RolledBack{textOf(back, "version"), textOf(back, "to"), textOf(back, "reason")};
    }
    return journal;
}

} // namespace

std::string journalPath(const std::string& appPath) {
    return appPath + kJournalName;
}

JournalLock::JournalLock(const std::string& journalPath) {
    // The folder, not the journal: every write of the journal makes a new file.
    fd_ = ::open(folderOf(journalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

JournalLock::~JournalLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<Journal> readJournal(const std::string& path) {
    auto file = fs::readFile(path);
    if (file.status != errors::CE_ST_OK) {
        return std::nullopt;
    }
    json value = json::parse(file.data, nullptr, false);
    // A journal that is not what this runtime writes (members of other types included) is
    // ignored rather than trusted.
    try {
        if (!value.is_object() || value.value("format", 0) != kJournalFormat) {
            return std::nullopt;
        }
        return journalOf(value);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

bool writeJournal(const std::string& path, const Journal& journal) {
    std::string folder = folderOf(path);
    std::string temporary = folder + "/" + kJournalTemporary + "XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fs::writeAll(fd, toJson(journal).dump(2) + "\n") && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return flushFolder(folder);
}

std::string stagedName(const std::string& target) {
    return folderOf(target) + "/." + nameOf(target) + ".update";
}

std::string previousName(const std::string& target) {
    return folderOf(target) + "/." + nameOf(target) + ".previous";
}

Download::~Download() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Download::open(const std::string& target, bool executable, std::string& why) {
    target_ = target;
    std::string path = folderOf(target) + "/." + nameOf(target) + kDownloadMark + "XXXXXX";
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        why = "cannot make a file in " + folderOf(target) + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    // Held until the file is renamed or removed: a start of the application meanwhile sees
    // that the file is being written.
    ::flock(fd_, LOCK_EX);
    struct stat old {};
    mode_t mode = executable ? 0755 : 0644;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 0777;
    }
    ::fchmod(fd_, mode);
    return true;
}

bool Download::write(const char* data, size_t size) {
    return fs::writeAll(fd_, std::string_view(data, size));
}

bool Download::keep(std::string& why) {
    std::string staged = stagedName(target_);
    if (::fsync(fd_) != 0 || ::rename(path_.c_str(), staged.c_str()) != 0 ||
        !flushFolder(folderOf(target_))) {
        why = "cannot keep the download as " + staged + ": " + std::strerror(errno);
        return false;
    }
    path_.clear();
    ::close(fd_);
    fd_ = -1;
    return true;
}

std::optional<std::string> whyNotWritable(const std::string& target) {
    std::string folder = folderOf(target);
    if (::access(folder.c_str(), W_OK) != 0) {
        return "the folder " + folder + " cannot be written by this user";
    }
    return std::nullopt;
}

void removeLeftovers(const std::vector<std::string>& targets,
                     const std::optional<Journal>& journal) {
    bool staging = journal && (journal->phase == "staged" || journal->phase == "applying");
    for (const auto& target : targets) {
        std::string folder = folderOf(target);
        // Only a folder this user writes can hold what an update of this user left.
        if (::access(folder.c_str(), W_OK) != 0) {
            continue;
        }
        std::string download = "." + nameOf(target) + kDownloadMark;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            continue;
        }
        std::vector<std::string> doomed;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind(download, 0) == 0 && name.size() == download.size() + 6) {
                int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                // Locked: another process of the application is writing it.
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    doomed.push_back(folder + "/" + name);
                }
                if (fd >= 0) {
                    ::close(fd);
                }
            } else if (name.rfind(kJournalTemporary, 0) == 0) {
                doomed.push_back(folder + "/" + name);
            }
        }
        ::closedir(dir);
        std::string staged = stagedName(target);
        bool named =
            staging && std::any_of(journal->files.begin(), journal->files.end(),
                                   [&](const File& file) { return file.staged == staged; });
        if (!named && exists(staged)) {
            // A download that was checked but never installed: the next download makes it anew.
            doomed.push_back(staged);
        }
        for (const auto& path : doomed) {
            ::unlink(path.c_str());
        }
    }
}

bool apply(const std::string& path, Journal& journal, std::string& why) {
    if (journal.phase == "staged") {
        for (const auto& file : journal.files) {
            if (!exists(file.staged)) {
                why = file.staged + " is missing";
                return false;
            }
        }
        for (const auto& file : journal.files) {
            if (!keepPrevious(file)) {
                why = "cannot keep the previous version as " + file.previous + ": " +
                      std::strerror(errno);
                return false;
            }
        }
        flushFolders(journal.files);
        hold("apply-previous");
        journal.phase = "applying";
        if (!writeJournal(path, journal)) {
            why = "cannot write the journal " + path;
            journal.phase = "staged";
            return false;
        }
        hold("apply-journal");
    }
    if (journal.phase == "applying") {
        for (const auto& file : journal.files) {
            if (exists(file.staged) && ::rename(file.staged.c_str(), file.target.c_str()) != 0) {
                why = "cannot rename " + file.staged + " over " + file.target + ": " +
                      std::strerror(errno);
                return false;
            }
            hold("apply-renamed-one");
        }
        flushFolders(journal.files);
        hold("apply-renamed");
        journal.phase = "trial";
        journal.tries = 0;
        if (!writeJournal(path, journal)) {
            why = "cannot write the journal " + path;
            return false;
        }
    }
    return true;
}

bool rollBack(const std::string& path, Journal& journal, const std::string& reason) {
    if (journal.phase != "rollingBack") {
        journal.phase = "rollingBack";
        journal.rolledBack = RolledBack{journal.version, journal.from, reason};
        writeJournal(path, journal);
    }
    bool ok = true;
    for (const auto& file : journal.files) {
        if (exists(file.previous) && ::rename(file.previous.c_str(), file.target.c_str()) != 0) {
            ok = false;
        }
        ::unlink(file.staged.c_str());
    }
    flushFolders(journal.files);
    if (!ok) {
        return false;
    }
    if (std::find(journal.failed.begin(), journal.failed.end(), journal.version) ==
        journal.failed.end()) {
        journal.failed.push_back(journal.version);
    }
    journal.phase.clear();
    journal.files.clear();
    journal.tries = 0;
    return writeJournal(path, journal);
}

Watch startWatch(const std::string& path, const Journal& journal, int watched,
                 const std::vector<std::string>& args, std::string& why) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        why = std::string("no pipe for the watch: ") + std::strerror(errno);
        return {};
    }
    std::vector<std::string> command{journal.watcher,
                                     "--corvane-update-watch",
                                     path,
                                     std::to_string(watched),
                                     std::to_string(journal.startTimeoutMs),
                                     journal.version,
                                     "--"};
    command.insert(command.end(), args.begin(), args.end());
    auto argv = argvOf(command);
    auto env = environmentWithoutWatch();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A session of its own: the terminal's Ctrl-C, which ends the application, must not end
    // its watch.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, journal.watcher.c_str(), &actions, &attributes, argv.data(),
                              env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (error != 0) {
        ::close(ends[1]);
        why = "cannot start the watch " + journal.watcher + ": " + std::strerror(error);
        return {};
    }
    return {ends[1], static_cast<int>(pid)};
}

Watch inheritedWatch() {
    const char* value = std::getenv(kWatchVariable);
    if (!value) {
        return {};
    }
    Watch watch;
    if (std::sscanf(value, "%d:%d", &watch.fd, &watch.pid) != 2 || watch.fd < 3 ||
        ::fcntl(watch.fd, F_SETFD, FD_CLOEXEC) != 0) {
        watch = {};
    }
    ::unsetenv(kWatchVariable);
    return watch;
}

void endWatch(const Watch& watch) {
    ::close(watch.fd);
    if (watch.pid > 0) {
        ::waitpid(watch.pid, nullptr, 0);
    }
}

bool runsFrom(const std::string& path) {
    struct stat running {};
    struct stat named {};
    return ::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
           running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

void becomeProgram(const std::string& program, const std::vector<std::string>& args,
                   const Watch& watch) {
    auto argv = argvOf(args);
    closeAllOnExec();
    if (watch.fd >= 0) {
        setCloseOnExec(watch.fd, false);
        ::setenv(kWatchVariable,
                 (std::to_string(watch.fd) + ":" + std::to_string(watch.pid)).c_str(), 1);
    } else {
        ::unsetenv(kWatchVariable);
    }
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    say("The update cannot start " + program + ": " + std::strerror(errno));
}

void hold(const char* step) {
    static const char* wanted = std::getenv("CORVANE_UPDATER_HOLD");
    if (wanted && std::strcmp(wanted, step) == 0) {
        ::raise(SIGSTOP);
    }
}

void watchMain(int argc, char** argv) {
    // corvane --corvane-update-watch JOURNAL PID TIMEOUT VERSION -- ARGS...
    if (argc < 8 || std::strcmp(argv[6], "--") != 0) {
        say("corvane --corvane-update-watch: wrong arguments");
        std::_Exit(2);
    }
    std::string path = argv[2];
    pid_t watched = static_cast<pid_t>(std::atol(argv[3]));
    int64_t timeoutMs = std::max<int64_t>(std::atoll(argv[4]), 1000);
    std::string version = argv[5];
    std::vector<std::string> args(argv + 7, argv + argc);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);

    std::string reason;
    // The watched process's end: its pidfd where the kernel gives one, else the moment this
    // process, which it started, gets another parent.
    int process = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));
    auto gone = [&] { return ::getppid() != watched; };
    auto waitForTheEnd = [&](int ms) {
        if (process >= 0) {
            pollfd end{process, POLLIN, 0};
            ::poll(&end, 1, ms);
            return;
        }
        for (int waited = 0; waited < ms && !gone(); waited += 10) {
            ::poll(nullptr, 0, 10);
        }
    };
    if (gone()) {
        reason = "exited before it had started";
    }
    int64_t left = timeoutMs;
    std::string said;
    while (reason.empty()) {
        pollfd fds[2] = {{3, POLLIN, 0}, {process, POLLIN, 0}};
        auto before = std::chrono::steady_clock::now();
        int ready = ::poll(fds, process >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(left, 0)));
        left -= std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - before)
                    .count();
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
            char buffer[16];
            ssize_t got = ::read(3, buffer, sizeof buffer);
            if (got > 0) {
                said.append(buffer, static_cast<size_t>(got));
                if (said.rfind(kStarted, 0) == 0 || said.rfind(kEndedByUser, 0) == 0) {
                    std::_Exit(0);
                }
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // The end of the pipe: the process is gone, or going.
            waitForTheEnd(5000);
            reason = "exited before it had started";
        } else if (ready > 0 && (fds[1].revents & POLLIN)) {
            reason = "exited before it had started";
        } else if (ready == 0 || left <= 0) {
            reason = "did not start within " + std::to_string(timeoutMs / 1000) + " s";
        }
    }
    // What the process told the journal last counts: it may have kept itself just before it
    // ended, or just before the time-out; under the lock it can do neither any more.
    JournalLock lock(path);
    auto journal = readJournal(path);
    if (!journal || journal->phase != "trial" || journal->version != version) {
        std::_Exit(0);
    }
    if (process >= 0) {
        ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    } else if (!gone()) {
        // Still this process's parent, so the id is still its own.
        ::kill(watched, SIGKILL);
    }
    waitForTheEnd(10000);
    std::string from = journal->from;
    if (!rollBack(path, *journal, reason)) {
        say("The update to " + version + " " + reason + ", and " + from +
            " could not be put back in full.");
        std::_Exit(1);
    }
    say("The update to " + version + " " + reason + ": " + from + " is back.");
    if (args.empty()) {
        args.push_back(journal->program);
    }
    becomeProgram(journal->program, args);
    std::_Exit(1);
}

} // namespace updater::install
