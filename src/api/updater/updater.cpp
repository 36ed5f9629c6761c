#include "api/updater/updater.h"

#include "api/updater/crypto.h"
#include "api/updater/install.h"
#include "api/updater/manifest.h"
#include "api/updater/minisign.h"
#include "core/config/settings.h"
#include "core/event_dispatch.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/process/exit.h"
#include "core/system/system.h"
#include "kit/kit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;

namespace updater {
namespace {

#if defined(__x86_64__)
constexpr const char* kTarget = "linux-x86_64";
#elif defined(__aarch64__)
constexpr const char* kTarget = "linux-aarch64";
#else
constexpr const char* kTarget = "linux-other";
#endif

constexpr int64_t kManifestTimeoutMs = 30'000;
constexpr size_t kMaxManifest = 1u << 20;
constexpr size_t kMaxSignature = 4096;
constexpr int64_t kDefaultStartTimeoutMs = 30'000;
// Starts of a new version without its watch (each killed with it) before it counts as failed.
constexpr int kMaxTrialStarts = 3;
// How long a restart waits for a client that takes nothing of its last answers.
constexpr std::chrono::milliseconds kFlushPatience{1000};

Fetch fetcher;
std::function<void()> restartCleanup;

struct Config {
    std::vector<std::string> endpoints;
    std::vector<minisign::PublicKey> keys;
    bool allowDowngrade = false;
    int64_t startTimeoutMs = kDefaultStartTimeoutMs;
    std::string version;
    std::string applicationId;
    // Why the updater cannot work; empty when it can.
    std::string problem;
};
Config config;

// Where the application runs from, as start-up found it.
struct Place {
    std::vector<std::string> args;
    std::string appPath;
    std::string executable; // the real path of the running executable
    std::string journal;
};
Place place;

struct Failure {
    errors::StatusCode code = errors::CE_ST_OK;
    std::string detail;
};

// One file to download, and where it goes.
struct Download {
    Artifact artifact;
    std::string target;
    bool runtime = false;
};

// What a check found.
struct Offer {
    Failure failure;
    bool available = false;
    bool skipped = false;
    std::string version;
    std::string notes;
    std::string date;
    std::string kind;
    uint64_t size = 0;
    std::vector<Download> downloads;
    std::vector<minisign::PublicKey> trusted;
};

// What a download left for install.
struct Staged {
    std::string version;
    std::string kind;
    std::vector<Download> files;
};

std::mutex state;
bool busy = false;
std::optional<Staged> staged;
std::string runtimeDigest; // of the running executable, once known

// The watch of this process's start as a new version: its pipe (read by signal handlers too)
// and its process.
std::atomic<int> watchFd{-1};
int watchPid = -1;
std::atomic<bool> confirmed{false};
std::mutex notice;
std::optional<install::RolledBack> rolledBack;
bool told = false;

std::string hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The size and SHA-256 of a file, read in blocks; false when it cannot be read whole.
bool digestOf(const std::string& path, uint64_t& size, std::string& sha256) {
    std::string why;
    auto hasher = newHasher(why);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!hasher || fd < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    std::vector<char> block(1u << 20);
    size = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, block.data(), block.size())) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            hasher->add(block.data(), static_cast<size_t>(got));
            size += static_cast<uint64_t>(got);
        }
    }
    ::close(fd);
    if (got < 0) {
        return false;
    }
    Sha256 digest;
    Blake2b512 blake2b;
    hasher->finish(digest, blake2b);
    sha256 = hex(digest.data(), digest.size());
    return true;
}

// The installation's kind: "deb" and "rpm" from the package's launcher, else by where the
// application's files are.
std::string kindOfInstallation() {
    for (const auto& arg : place.args) {
        if (arg == "--installed-as=deb" || arg == "--installed-as=rpm") {
            return arg.substr(std::strlen("--installed-as="));
        }
    }
    if (resources::isEmbeddedMode()) {
        return "executable";
    }
    if (resources::isBundleMode()) {
        return "bundle";
    }
    return "directory";
}

std::string bundleFile() {
    return place.appPath + "/resources.cor";
}

// A GET of `url` into `body`, at most `limit` bytes.
Failure fetchText(const std::string& url, size_t limit, std::string& body) {
    if (!fetcher) {
        return {errors::CE_UP_DOWNFAI, "no HTTP client"};
    }
    bool tooLarge = false;
    Fetched got = fetcher(
        url,
        [&](const char* data, size_t size) {
            if (body.size() + size > limit) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return true;
        },
        kManifestTimeoutMs);
    if (tooLarge) {
        return {errors::CE_UP_MANIFER, url + " is larger than " + std::to_string(limit) + " bytes"};
    }
    if (got.status == 0) {
        return {got.code, got.detail + " (" + url + ")"};
    }
    if (got.status != 200) {
        return {errors::CE_UP_DOWNFAI, "HTTP " + std::to_string(got.status) + " from " + url};
    }
    return {};
}

Failure refusalOf(minisign::Verdict verdict, errors::StatusCode bad, const std::string& what,
                  const std::string& why) {
    switch (verdict) {
    case minisign::Verdict::good:
        return {};
    case minisign::Verdict::untrustedKey:
        return {errors::CE_UP_UNTRKEY, what + " is " + why};
    case minisign::Verdict::bad:
        return {bad, what + ": " + why};
    case minisign::Verdict::unavailable:
        break;
    }
    return {errors::CE_UP_NOCRYPT, why};
}

// The release at one endpoint, its signature checked; `trusted` gets the keys its files are
// checked with (the pinned ones, and a next key the manifest brings, signed by one of them).
Failure fetchRelease(const std::string& url, Release& release,
                     std::vector<minisign::PublicKey>& trusted) {
    std::string manifest;
    std::string signatureText;
    if (auto failure = fetchText(url, kMaxManifest, manifest); failure.code) {
        return failure;
    }
    std::string signatureAddress = signatureUrl(url);
    if (auto failure = fetchText(signatureAddress, kMaxSignature, signatureText); failure.code) {
        if (failure.code == errors::CE_UP_MANIFER || failure.code == errors::CE_UP_DOWNFAI) {
            return {errors::CE_UP_MANISIG,
                    "its signature " + signatureAddress + " cannot be fetched: " + failure.detail};
        }
        return failure;
    }
    std::string why;
    auto signature = minisign::parseSignature(signatureText, why);
    if (!signature) {
        return {errors::CE_UP_MANISIG, signatureAddress + ": " + why};
    }
    trusted = config.keys;
    if (auto next = endorsedKey(manifest, config.keys)) {
        trusted.push_back(*next);
    }
    auto verdict = minisign::verifyBytes(*signature, manifest, trusted, why);
    if (auto failure = refusalOf(verdict, errors::CE_UP_MANISIG, "the manifest " + url, why);
        failure.code) {
        return failure;
    }
    auto parsed = parseRelease(manifest, why);
    if (!parsed) {
        return {errors::CE_UP_MANIFER, url + ": " + why};
    }
    if (parsed->applicationId != config.applicationId) {
        return {errors::CE_UP_MANIFER, url + " is the release of " + parsed->applicationId +
                                           ", not of " + config.applicationId};
    }
    release = std::move(*parsed);
    return {};
}

// The SHA-256 of the running runtime, which a bundle's release names for the bundle alone.
const std::string& ownDigest() {
    uint64_t size = 0;
    if (runtimeDigest.empty() && !digestOf(place.executable, size, runtimeDigest)) {
        runtimeDigest.clear();
    }
    return runtimeDigest;
}

Offer check() {
    Offer offer;
    if (!config.problem.empty()) {
        offer.failure = {errors::CE_UP_NOTCONF, config.problem};
        return offer;
    }
    offer.kind = kindOfInstallation();
    Release release;
    Failure first;
    bool found = false;
    for (const auto& endpoint : config.endpoints) {
        std::string url = expandEndpoint(endpoint, config.version, kTarget, offer.kind);
        Failure failure = fetchRelease(url, release, offer.trusted);
        if (!failure.code) {
            found = true;
            break;
        }
        debug::log(debug::WARNING,
                   "updater: " + errors::makeErrorMsg(failure.code, failure.detail));
        if (!first.code) {
            first = failure;
        }
    }
    if (!found) {
        offer.failure = first;
        return offer;
    }
    offer.version = release.version;
    offer.notes = release.notes;
    offer.date = release.date;
    int order = compareVersions(release.version, config.version);
    if (order < 0 && !config.allowDowngrade) {
        offer.failure = {errors::CE_UP_DOWNGRD,
                         release.version + " is older than the running " + config.version};
        return offer;
    }
    auto journal = install::readJournal(place.journal);
    if (journal && std::find(journal->failed.begin(), journal->failed.end(), release.version) !=
                       journal->failed.end()) {
        // A version that did not start here is not offered again; a later one will be.
        offer.skipped = true;
        return offer;
    }
    if (order == 0) {
        return offer;
    }
    auto target = release.targets.find(kTarget);
    std::string kind = offer.kind == "directory" ? "executable" : offer.kind;
    if (target == release.targets.end() || !target->second.count(kind)) {
        offer.failure = {errors::CE_UP_NOTARGT,
                         release.version + " has no " + kind + " for " + kTarget};
        return offer;
    }
    const Artifact& artifact = target->second.at(kind);
    offer.size = artifact.size;
    if (kind == "executable") {
        offer.downloads.push_back({artifact, place.executable, true});
    } else if (kind == "bundle") {
        offer.downloads.push_back({artifact, bundleFile(), false});
        const Artifact& runtime = release.bundleRuntimes.at(kTarget);
        if (ownDigest() != runtime.sha256) {
            offer.downloads.insert(offer.downloads.begin(), {runtime, place.executable, true});
            offer.size += runtime.size;
        }
    }
    offer.available = true;
    return offer;
}

// Reports progress at most once for every per cent.
class Progress {
public:
    Progress(std::string version, uint64_t total) : version_(std::move(version)), total_(total) {}
    void add(size_t size) {
        received_ += size;
        uint64_t percent = total_ ? received_ * 100 / total_ : 100;
        if (percent != reported_) {
            reported_ = percent;
            events::dispatch("updateProgress",
                             {{"version", version_}, {"received", received_}, {"total", total_}});
        }
        static const char* const steps[] = {"download-10", "download-20", "download-30",
                                            "download-40", "download-50", "download-60",
                                            "download-70", "download-80", "download-90"};
        while (held_ < 9 && percent >= (held_ + 1) * 10u && percent < 100) {
            install::hold(steps[held_++]);
        }
    }

private:
    std::string version_;
    uint64_t total_;
    uint64_t received_ = 0;
    uint64_t reported_ = ~0ull;
    unsigned held_ = 0;
};

// One file of the release: written beside its target as it arrives, hashed on the way, held to
// its size, and kept (renamed to the staged name) only once its size, hash and signature are
// right.
Failure fetchArtifact(const Download& download, const std::vector<minisign::PublicKey>& trusted,
                      Progress& progress) {
    const Artifact& artifact = download.artifact;
    std::string why;
    auto hasher = newHasher(why);
    if (!hasher) {
        return {errors::CE_UP_NOCRYPT, why};
    }
    std::string signatureWhy;
    auto signature = minisign::parseSignature(artifact.signature, signatureWhy);
    if (!signature) {
        return {errors::CE_UP_ARTISIG, artifact.url + ": " + signatureWhy};
    }
    install::Download file;
    if (!file.open(download.target, download.runtime, why)) {
        return {errors::CE_UP_INSTFAI, why};
    }
    uint64_t received = 0;
    bool tooLarge = false;
    bool unwritten = false;
    Fetched got = fetcher(
        artifact.url,
        [&](const char* data, size_t size) {
            if (received + size > artifact.size) {
                tooLarge = true;
                return false;
            }
            if (!file.write(data, size)) {
                unwritten = true;
                return false;
            }
            received += size;
            hasher->add(data, size);
            progress.add(size);
            return true;
        },
        0);
    if (tooLarge) {
        return {errors::CE_UP_SIZEMIS, artifact.url + " is larger than the manifest's " +
                                           std::to_string(artifact.size) + " bytes"};
    }
    if (unwritten) {
        return {errors::CE_UP_INSTFAI,
                "cannot write beside " + download.target + ": " + std::strerror(errno)};
    }
    if (got.status == 0) {
        return {got.code, got.detail + " (" + artifact.url + ")"};
    }
    if (got.status != 200) {
        return {errors::CE_UP_DOWNFAI,
                "HTTP " + std::to_string(got.status) + " from " + artifact.url};
    }
    if (received != artifact.size) {
        return {errors::CE_UP_SIZEMIS, artifact.url + " has " + std::to_string(received) +
                                           " bytes, the manifest says " +
                                           std::to_string(artifact.size)};
    }
    install::hold("download-done");
    Sha256 sha256;
    Blake2b512 blake2b;
    hasher->finish(sha256, blake2b);
    if (hex(sha256.data(), sha256.size()) != artifact.sha256) {
        return {errors::CE_UP_HASHMIS, artifact.url};
    }
    auto verdict = minisign::verify(*signature, blake2b, trusted, why);
    if (auto failure = refusalOf(verdict, errors::CE_UP_ARTISIG, artifact.url, why); failure.code) {
        return failure;
    }
    install::hold("download-verified");
    if (!file.keep(why)) {
        return {errors::CE_UP_INSTFAI, why};
    }
    install::hold("staged");
    return {};
}

Offer download() {
    Offer offer = check();
    if (offer.failure.code) {
        return offer;
    }
    auto refuse = [&](errors::StatusCode code, std::string detail) {
        offer.failure = {code, std::move(detail)};
        return offer;
    };
    if (offer.kind == "deb" || offer.kind == "rpm") {
        return refuse(errors::CE_UP_PKGMNGR,
                      offer.kind == "deb" ? "apt (sudo apt-get update && sudo apt-get upgrade)"
                                          : "the system's package manager (dnf, zypper or rpm)");
    }
    if (offer.kind == "directory") {
        return refuse(errors::CE_UP_NOTINST,
                      "it runs from its folder; updates are for a built application (one "
                      "executable, or the runtime beside resources.cor)");
    }
    if (!offer.available) {
        return refuse(errors::CE_UP_NOUPDAT,
                      offer.skipped ? offer.version + " did not start here before"
                                    : "the running version " + config.version + " is the latest");
    }
    for (const auto& file : offer.downloads) {
        if (auto why = install::whyNotWritable(file.target)) {
            return refuse(errors::CE_UP_NOTINST, *why);
        }
    }
    Progress progress(offer.version, offer.size);
    for (const auto& file : offer.downloads) {
        Failure failure = fetchArtifact(file, offer.trusted, progress);
        if (failure.code) {
            for (const auto& done : offer.downloads) {
                ::unlink(install::stagedName(done.target).c_str());
            }
            debug::log(debug::WARNING,
                       "updater: " + errors::makeErrorMsg(failure.code, failure.detail));
            offer.failure = failure;
            return offer;
        }
    }
    std::lock_guard<std::mutex> guard(state);
    staged = Staged{offer.version, offer.kind, offer.downloads};
    debug::log(debug::INFO, "updater: version " + offer.version + " is downloaded and checked.");
    return offer;
}

// Runs `work` on a thread of its own and hands what it found to `done`, one check or download at
// a time: false when one runs already.
bool inBackground(Offer (*work)(), std::function<void(const Offer&)> done) {
    {
        std::lock_guard<std::mutex> guard(state);
        if (busy) {
            return false;
        }
        busy = true;
    }
    std::thread([work, done = std::move(done)] {
        sys::nameThread("corvane-update");
        Offer offer = work();
        {
            std::lock_guard<std::mutex> guard(state);
            busy = false;
        }
        done(offer);
    }).detach();
    return true;
}

json offerAnswer(const Offer& offer) {
    json value{{"available", offer.available}, {"version", offer.version}, {"notes", offer.notes},
               {"date", offer.date},           {"size", offer.size},       {"kind", offer.kind}};
    if (offer.skipped) {
        value["skipped"] = true;
    }
    return value;
}

Failure installStaged(bool restart, std::string& version) {
    std::optional<Staged> ready;
    {
        std::lock_guard<std::mutex> guard(state);
        if (busy) {
            return {errors::CE_UP_UPDBUSY, ""};
        }
        ready = staged;
        staged.reset();
    }
    std::string kind = kindOfInstallation();
    if (kind == "deb" || kind == "rpm") {
        return {errors::CE_UP_PKGMNGR, kind == "deb"
                                           ? "apt (sudo apt-get update && sudo apt-get upgrade)"
                                           : "the system's package manager (dnf, zypper or rpm)"};
    }
    if (!ready) {
        return {errors::CE_UP_NOUPDAT, "download it first (updater.download)"};
    }
    // What was checked is checked again: the file has waited on the disk since.
    for (const auto& file : ready->files) {
        std::string path = install::stagedName(file.target);
        uint64_t size = 0;
        std::string sha256;
        if (!digestOf(path, size, sha256) || size != file.artifact.size ||
            sha256 != file.artifact.sha256) {
            ::unlink(path.c_str());
            return {errors::CE_UP_HASHMIS, path + " changed after it was checked"};
        }
    }
    install::Journal journal = install::readJournal(place.journal).value_or(install::Journal{});
    journal.phase = "staged";
    journal.version = ready->version;
    journal.from = config.version;
    journal.files.clear();
    bool newRuntime = false;
    for (const auto& file : ready->files) {
        journal.files.push_back({file.target, install::stagedName(file.target),
                                 install::previousName(file.target), file.runtime});
        newRuntime = newRuntime || file.runtime;
    }
    journal.program = place.executable;
    // The previous runtime watches the new version's first start: it is known to start.
    journal.watcher = newRuntime ? install::previousName(place.executable) : place.executable;
    journal.startTimeoutMs = config.startTimeoutMs;
    journal.tries = 0;
    journal.rolledBack.reset();
    if (!install::writeJournal(place.journal, journal)) {
        return {errors::CE_UP_INSTFAI,
                "cannot write " + place.journal + ": " + std::strerror(errno)};
    }
    install::hold("install-journal");
    debug::log(debug::INFO, "updater: version " + ready->version + " is installed" +
                                (restart ? "; restarting." : " and starts next time."));
    version = ready->version;
    return {};
}

// Becomes the installed version: once the answers on their way (the one to updater.install) have
// left, the orderly end of this process, and the runtime started again in its place.
void restart() {
    std::thread([] {
        events::flush(kFlushPatience);
        install::hold("restart");
        app::replaceProcess([] {
            if (restartCleanup) {
                restartCleanup();
            }
            install::becomeProgram(place.executable, place.args);
            debug::log(debug::ERROR, "updater: the new version cannot be started; it starts "
                                     "with the next start of the application");
        });
    }).detach();
}

void startTrial(install::Journal& journal, const install::Watch& adopted);

void runVersion(const install::Journal& journal, const install::Watch& watch) {
    // After a new runtime is put in place (or the old one put back), this process still runs
    // the other one: it becomes the one now in place.
    if (!journal.program.empty() && !install::runsFrom(journal.program)) {
        install::becomeProgram(journal.program, place.args, watch);
        debug::log(debug::ERROR, "updater: cannot start " + journal.program);
    }
}

void rollBackNow(install::Journal& journal, const std::string& reason) {
    std::fprintf(stderr, "The update to %s %s: putting %s back.\n", journal.version.c_str(),
                 reason.c_str(), journal.from.c_str());
    if (install::rollBack(place.journal, journal, reason)) {
        runVersion(journal, {});
    }
}

void startTrial(install::Journal& journal, const install::Watch& adopted) {
    if (adopted.fd >= 0) {
        // The process before the last exec started the watch and counted this start.
        watchPid = adopted.pid;
        watchFd = adopted.fd;
        return;
    }
    ++journal.tries;
    install::writeJournal(place.journal, journal);
    install::hold("trial-journal");
    if (journal.tries > kMaxTrialStarts) {
        rollBackNow(journal, "did not start in " + std::to_string(kMaxTrialStarts) + " starts");
        return;
    }
    std::string why;
    install::Watch watch =
        install::startWatch(place.journal, journal, static_cast<int>(::getpid()), place.args, why);
    if (watch.fd < 0) {
        std::fprintf(stderr, "The start of version %s is not watched: %s\n",
                     journal.version.c_str(), why.c_str());
    }
    install::hold("trial-watch");
    runVersion(journal, watch);
    watchPid = watch.pid;
    watchFd = watch.fd;
}

} // namespace

void setFetch(Fetch fetch) {
    fetcher = std::move(fetch);
}

void setRestartCleanup(std::function<void()> cleanup) {
    restartCleanup = std::move(cleanup);
}

void recover(const std::vector<std::string>& args, const std::string& appPath) {
    place.args = args;
    place.appPath = appPath;
    std::error_code error;
    place.executable = std::filesystem::canonical(sys::executablePath(), error).string();
    place.journal = install::journalPath(appPath);

    install::Watch adopted = install::inheritedWatch();
    auto journal = install::readJournal(place.journal);
    install::removeLeftovers({place.executable, appPath + "/resources.cor"}, journal);
    if (adopted.fd >= 0 && (!journal || journal->phase != "trial")) {
        install::endWatch(adopted);
        adopted = {};
    }
    if (!journal) {
        return;
    }
    if (journal->rolledBack) {
        std::lock_guard<std::mutex> guard(notice);
        rolledBack = journal->rolledBack;
    }
    if (journal->phase == "rollingBack") {
        rollBackNow(*journal, journal->rolledBack ? journal->rolledBack->reason : "was stopped");
        return;
    }
    if (journal->phase == "staged" || journal->phase == "applying") {
        std::string why;
        bool wasStaged = journal->phase == "staged";
        if (!install::apply(place.journal, *journal, why)) {
            std::fprintf(stderr, "The update to %s cannot be put in place (%s); %s goes on.\n",
                         journal->version.c_str(), why.c_str(), journal->from.c_str());
            if (wasStaged) {
                journal->phase.clear();
                journal->files.clear();
                install::writeJournal(place.journal, *journal);
            } else {
                rollBackNow(*journal, "could not be put in place: " + why);
            }
            return;
        }
    }
    if (journal->phase == "trial") {
        startTrial(*journal, adopted);
    }
}

void init() {
    config = Config{};
    json value = settings::getConfig().value("updater", json());
    config.applicationId = settings::getAppId();
    json version = settings::getConfig().value("version", json());
    config.version = version.is_string() ? version.get<std::string>() : "";
    {
        std::lock_guard<std::mutex> guard(notice);
        if (rolledBack) {
            debug::log(debug::WARNING, "updater: version " + rolledBack->version + " " +
                                           rolledBack->reason + "; " + rolledBack->to +
                                           " was put back and runs.");
        }
    }
    if (!value.is_object()) {
        config.problem = "corvane.config.json has no updater object";
        return;
    }
    std::vector<std::string> problems;
    for (const auto& endpoint : value.value("endpoints", json::array())) {
        if (endpoint.is_string() && endpoint.get<std::string>().rfind("https://", 0) == 0) {
            config.endpoints.push_back(endpoint.get<std::string>());
        } else {
            problems.push_back("updater.endpoints holds " + endpoint.dump() +
                               ", which is not an https address");
        }
    }
    for (const auto& key : value.value("publicKeys", json::array())) {
        auto parsed =
            key.is_string() ? minisign::parsePublicKey(key.get<std::string>()) : std::nullopt;
        if (parsed) {
            config.keys.push_back(*parsed);
        } else {
            problems.push_back("updater.publicKeys holds " + key.dump() +
                               ", which is not a public key of corvane-cli keys new (\"RW...\")");
        }
    }
    json downgrade = value.value("allowDowngrade", json(false));
    config.allowDowngrade = downgrade.is_boolean() && downgrade.get<bool>();
    json timeout = value.value("startTimeout", json(kDefaultStartTimeoutMs));
    if (timeout.is_number_integer() && timeout.get<int64_t>() >= 1000) {
        config.startTimeoutMs = timeout.get<int64_t>();
    } else {
        problems.push_back("updater.startTimeout must be a whole number of milliseconds, 1000 or "
                           "more; it is " +
                           std::to_string(kDefaultStartTimeoutMs));
    }
    for (const auto& problem : problems) {
        debug::log(debug::WARNING, problem + ".");
        std::fprintf(stderr, "%s.\n", problem.c_str());
    }
    if (config.endpoints.empty()) {
        config.problem = "updater.endpoints names no https address";
    } else if (config.keys.empty()) {
        config.problem = "updater.publicKeys names no key";
    } else if (config.version.empty()) {
        config.problem = "corvane.config.json has no version";
    }
}

void started() {
    int fd = watchFd.load();
    if (fd < 0 || confirmed.exchange(true)) {
        return;
    }
    std::string version;
    {
        install::JournalLock lock(place.journal);
        auto journal = install::readJournal(place.journal);
        if (!journal || journal->phase != "trial") {
            // The watch gave up on this start meanwhile, and ends this process now.
            return;
        }
        version = journal->version;
        journal->phase.clear();
        journal->files.clear();
        journal->tries = 0;
        journal->rolledBack.reset();
        if (!install::writeJournal(place.journal, *journal)) {
            debug::log(debug::ERROR, "updater: version " + version +
                                         " started, but the journal cannot be written: the "
                                         "watch will put the previous version back");
            return;
        }
    }
    install::hold("confirmed");
    if (::write(fd, install::kStarted, std::strlen(install::kStarted)) < 0) {
        debug::log(debug::WARNING, "updater: the watch of the new version has gone");
    }
    watchFd = -1;
    install::endWatch({fd, watchPid});
    debug::log(debug::INFO, "updater: version " + version +
                                " has started and is kept; the previous version stays beside it "
                                "for a rollback.");
}

void endedByUser() {
    int fd = watchFd.load();
    if (fd >= 0 && !confirmed.load()) {
        ssize_t ignored = ::write(fd, install::kEndedByUser, std::strlen(install::kEndedByUser));
        (void)ignored;
    }
}

void pageConnected() {
    std::lock_guard<std::mutex> guard(notice);
    if (!rolledBack || told) {
        return;
    }
    told = true;
    events::dispatch("updateRolledBack", {{"version", rolledBack->version},
                                          {"restored", rolledBack->to},
                                          {"reason", rolledBack->reason}});
    auto journal = install::readJournal(place.journal);
    if (journal && journal->rolledBack) {
        journal->rolledBack.reset();
        install::writeJournal(place.journal, *journal);
    }
}

bool isWatchCommand(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], "--corvane-update-watch") == 0;
}

void runWatch(int argc, char** argv) {
    install::watchMain(argc, argv);
}

namespace controllers {

// The answer of check and download.
json answerOf(const Offer& offer) {
    if (offer.failure.code) {
        return kit::failure(offer.failure.code, offer.failure.detail);
    }
    return kit::success(offerAnswer(offer));
}

void check(const kit::Call&, std::function<void(json)> reply) {
    if (!inBackground(updater::check, [reply](const Offer& offer) { reply(answerOf(offer)); })) {
        reply(kit::failure(errors::CE_UP_UPDBUSY));
    }
}

void download(const kit::Call&, std::function<void(json)> reply) {
    if (!inBackground(updater::download, [reply](const Offer& offer) { reply(answerOf(offer)); })) {
        reply(kit::failure(errors::CE_UP_UPDBUSY));
    }
}

void install(const kit::Call& call, std::function<void(json)> reply) {
    bool restart = call.boolean("restart");
    std::string version;
    Failure failure = installStaged(restart, version);
    if (failure.code) {
        return reply(kit::failure(failure.code, failure.detail));
    }
    reply(kit::success(json{{"version", version}, {"restart", restart}}));
    if (restart) {
        updater::restart();
    }
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    const kit::Type offer =
        object({{"available", boolean(), required,
                 "A newer version (or, with allowDowngrade, an older one) can be installed."},
                {"version", kit::rows::text(), required,
                 "The release's version (\"\" when no endpoint answered)."},
                {"notes", kit::rows::text(), required, ""},
                {"date", kit::rows::text(), required, "When the release was made (ISO 8601)."},
                {"size", uint64(), required,
                 "Bytes to download: the executable, or the bundle (and the runtime, when this "
                 "one differs)."},
                {"kind", choice({"executable", "bundle", "deb", "rpm", "directory"}), required,
                 "How this copy is installed."},
                {"skipped", boolean(), optional,
                 "The version did not start here before, and is not offered again."}})
            .named("UpdateOffer", "What updater.check and updater.download found.");
    const char* busy = " CE_UP_UPDBUSY while another updater call runs.";
    static const kit::MethodTable table{
        {"updater.check",
         controllers::check,
         std::string("Asks the configured endpoints for the latest release, its signature "
                     "checked; CE_UP_DOWNGRD for an older one.") +
             busy,
         {},
         value(offer)},
        kit::Method{"updater.download",
                    controllers::download,
                    std::string("Downloads the new version beside this one and checks its size, "
                                "hash and signature; \"updateProgress\" events meanwhile.") +
                        busy,
                    {},
                    value(offer)}
            .sends({"updateProgress"}),
        {"updater.install",
         controllers::install,
         "Puts the downloaded version in place for the next start, or with `restart` starts it "
         "now (the answer comes first, then the connection ends). CE_UP_PKGMNGR for a .deb or "
         ".rpm installation, CE_UP_NOUPDAT before a download.",
         {{"restart", boolean(), byDefault(false), "Start the new version now."}},
         value(object({{"version", kit::rows::text(), required, "The version put in place."},
                       {"restart", boolean(), required, "Whether it starts now."}}))},
    };
    return table;
}

void __reset() {
    config = Config{};
    {
        std::lock_guard<std::mutex> guard(state);
        staged.reset();
        runtimeDigest.clear();
    }
    std::lock_guard<std::mutex> guard(notice);
    rolledBack.reset();
    told = false;
    watchFd = -1;
    watchPid = -1;
    confirmed = false;
}

} // namespace updater
