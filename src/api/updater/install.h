#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How an update goes into place on the disk, and back out. Every step leaves the files so that a
// kill at any moment, and the next start, give the old version or the new one, whole:
//
//   download  .NAME.download-XXXXXX beside NAME, locked while it is written, flushed, checked,
//             then renamed to .NAME.update (staged);
//   install   the journal (.corvane-update.json in the application directory) says "staged";
//   next start (the process itself, when the update restarts it): .NAME.previous is made a second
//             name of NAME, the journal says "applying", .NAME.update is renamed over NAME, the
//             journal says "trial", and the new version starts under the watch of the previous
//             runtime, which puts .NAME.previous back over NAME and starts it when the new
//             version exits, crashes or hangs before it has started.
//
// Every rename is followed by a flush of its directory, every journal is written whole to a
// temporary file, flushed and renamed into place.
namespace updater::install {

struct File {
    std::string target;   // the file the application runs from
    std::string staged;   // the new one, checked, beside it
    std::string previous; // the old one, kept for a rollback
    bool runtime = false; // the runtime's executable (the process becomes it after the rename)
};

struct RolledBack {
    std::string version; // the version that did not start
    std::string to;      // the version that was put back
    std::string reason;
};

struct Journal {
    // "staged", "applying", "trial", "rollingBack"; empty when nothing is under way.
    std::string phase;
    std::string version; // the version staged or on trial
    std::string from;    // the version it replaces
    std::vector<File> files;
    std::string program; // the runtime's executable, started again after a rollback
    std::string watcher; // the runtime that watches the new version's first start
    int64_t startTimeoutMs = 0;
    int tries = 0; // starts of the new version so far
    std::vector<std::string> failed;
    std::optional<RolledBack> rolledBack;
};

std::string journalPath(const std::string& appPath);

// Held while the journal of a new version on trial is read and changed: the version that keeps
// itself and its watch, which gives up on it after the start time-out, never both act.
class JournalLock {
public:
    explicit JournalLock(const std::string& journalPath);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

private:
    int fd_ = -1;
};

// Nothing when there is no journal (or one that cannot be read: it is then ignored).
std::optional<Journal> readJournal(const std::string& path);
// Whole or not at all: a temporary file, flushed, renamed over the journal, its folder flushed.
bool writeJournal(const std::string& path, const Journal& journal);

// The names beside a target.
std::string stagedName(const std::string& target);
std::string previousName(const std::string& target);

// A download in progress: a new file beside `target`, locked while it is written (a later start
// removes only unlocked ones, left by a process that died). `executable`: its mode is 0755.
class Download {
public:
    Download() = default;
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // False with the reason in `why`.
    bool open(const std::string& target, bool executable, std::string& why);
    bool write(const char* data, size_t size);
    // Flushes the file and renames it to the staged name; false with the reason in `why`.
    bool keep(std::string& why);

private:
    int fd_ = -1;
    std::string path_;
    std::string target_;
};

// Whether this user may make files in the folder of `target`; the reason when not.
std::optional<std::string> whyNotWritable(const std::string& target);

// Start-up: removes what a process that died left beside `targets` (downloads that no process
// writes any more, staged files that no journal names).
void removeLeftovers(const std::vector<std::string>& targets,
                     const std::optional<Journal>& journal);

// Puts the staged files in place (phases "staged" and "applying"), journal first; the journal
// says "trial" afterwards. False, with the journal as it was, when a step fails.
bool apply(const std::string& journalPath, Journal& journal, std::string& why);
// Puts the previous files back (phase "rollingBack"); the version is then among the failed ones
// and `rolledBack` says why. False when a step failed.
bool rollBack(const std::string& journalPath, Journal& journal, const std::string& reason);

// The watch of a new version's first start, as its process sees it: the write end of the pipe
// to the watch, and the watch's process (its child, to be reaped).
struct Watch {
    int fd = -1;
    int pid = -1;
};

// The trial of a new version: the watch (the runtime `journal.watcher`, its own process, in a
// session of its own) is started on a pipe and waits for `started` or for the end of the
// process `watched`. fd -1, with the reason in `why`, when it cannot be started.
Watch startWatch(const std::string& journalPath, const Journal& journal, int watched,
                 const std::vector<std::string>& args, std::string& why);
// The watch handed across an exec (CORVANE_UPDATE_WATCH), taken out of the environment;
// fd -1 when there is none.
Watch inheritedWatch();
// After kStarted: the watch ends at once, and its process is reaped.
void endWatch(const Watch& watch);
// What the running process tells its watch: one of these, once.
constexpr const char* kStarted = "ok";
constexpr const char* kEndedByUser = "bye";

// Whether the running executable is the file `path` names (the same file, not another one put
// there since).
bool runsFrom(const std::string& path);

// Becomes `program` with `args`; the watch's pipe, when there is one, stays open across and is
// named in CORVANE_UPDATE_WATCH. Returns only when the program cannot be run.
void becomeProgram(const std::string& program, const std::vector<std::string>& args,
                   const Watch& watch = {});

// The watch's own main: see updater::runWatch.
[[noreturn]] void watchMain(int argc, char** argv);
// The environment variable that hands a watch's descriptor to the new version across exec.
constexpr const char* kWatchVariable = "CORVANE_UPDATE_WATCH";

// The crash test stops the process at a named step (CORVANE_UPDATER_HOLD=step) and kills it
// there; nothing happens when the variable is not set.
void hold(const char* step);

} // namespace updater::install
