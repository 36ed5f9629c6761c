// The updater's rules, with real witnesses: signatures that minisign itself made (and changed
// ones) against the signature check, versions against dpkg's own comparison, manifests with one
// defect each, the journal's steps on real files, and the native methods where they refuse
// before any network.
#include "api/updater/install.h"
#include "api/updater/manifest.h"
#include "api/updater/minisign.h"
#include "core/text/text.h"
#include "support/child_process.h"
#include "support/native.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::commandOutput;
using testing_support::TempDir;
using updater::minisign::Verdict;

namespace {

bool hasMinisign() {
    return !commandOutput("command -v minisign").empty();
}

std::string lineOf(const std::string& text, size_t index) {
    auto lines = helpers::split(text, '\n');
    return index < lines.size() ? lines[index] : "";
}

// A key pair made by minisign (without a passphrase) in `dir`, and the public key.
updater::minisign::PublicKey minisignKey(const TempDir& dir, const std::string& name) {
    std::string made = commandOutput("cd " + dir.str() + " && minisign -G -W -f -p " + name +
                                     ".pub -s " + name + ".key 2>&1");
    auto key =
        updater::minisign::parsePublicKey(testing_support::readAll(dir.path() / (name + ".pub")));
    if (!key) {
        ADD_FAILURE() << made;
        return {};
    }
    return *key;
}

// The signature minisign makes of `file` with the key `name`; legacy: of the whole file.
std::string minisignSignature(const TempDir& dir, const std::string& name, const std::string& file,
                              bool legacy = false) {
    commandOutput("cd " + dir.str() + " && minisign -S " + (legacy ? "-l " : "") + "-s " + name +
                  ".key -m " + file + " -x " + file + ".sig 2>&1");
    return testing_support::readAll(dir.path() / (file + ".sig"));
}

TEST(UpdaterSignatures, WhatMinisignSignsVerifiesAndEveryChangeIsRefused) {
    if (!hasMinisign()) {
        GTEST_SKIP() << "minisign is not installed (tools/setup installs it)";
    }
    TempDir dir;
    auto pinned = minisignKey(dir, "pinned");
    auto other = minisignKey(dir, "other");
    std::string bytes = testing_support::bytePattern(100'000);
    dir.write("release.bin", bytes);
    std::string good = minisignSignature(dir, "pinned", "release.bin");
    std::string byOther = minisignSignature(dir, "other", "release.bin");

    auto verdictOf = [&](const std::string& signature, const std::string& data) {
        std::string why;
        auto parsed = updater::minisign::parseSignature(signature, why);
        EXPECT_TRUE(parsed) << why << "\n" << signature;
        return parsed ? updater::minisign::verifyBytes(*parsed, data, {pinned}, why) : Verdict::bad;
    };
    std::string changedByte = bytes;
    changedByte[50'000] ^= 1;
    std::string changedComment = good;
    changedComment.insert(changedComment.find('\n', changedComment.find("\ntrusted comment: ") + 1),
                          "x");
    // The untrusted comment is what its name says: not signed.
    std::string changedUntrusted = "untrusted comment: anything" + good.substr(good.find('\n'));
    std::string changedSignature = good;
    size_t second = good.find('\n') + 20;
    changedSignature[second] = changedSignature[second] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string signature;
        std::string data;
        Verdict verdict;
    } cases[] = {
        {"the file as minisign signed it", good, bytes, Verdict::good},
        {"a byte of the file changed", good, changedByte, Verdict::bad},
        {"a byte less", good, bytes.substr(1), Verdict::bad},
        {"the trusted comment changed", changedComment, bytes, Verdict::bad},
        {"the untrusted comment changed", changedUntrusted, bytes, Verdict::good},
        {"a character of the signature changed", changedSignature, bytes, Verdict::bad},
        {"signed by another key", byOther, bytes, Verdict::untrustedKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verdictOf(c.signature, c.data), c.verdict) << c.what;
    }
    // The other key, once trusted, verifies its own signature.
    std::string why;
    EXPECT_EQ(updater::minisign::verifyBytes(*updater::minisign::parseSignature(byOther, why),
                                             bytes, {pinned, other}, why),
              Verdict::good);

    // What is not a signature of the file's hash is refused before any check.
    std::string legacy = minisignSignature(dir, "pinned", "release.bin", true);
    for (const auto& text :
         {legacy, good.substr(0, good.size() / 2), std::string(""),
          std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
        EXPECT_FALSE(updater::minisign::parseSignature(text, why)) << text;
    }
    EXPECT_NE(why.find("minisign"), std::string::npos) << why;
    updater::minisign::parseSignature(legacy, why);
    EXPECT_NE(why.find("legacy"), std::string::npos) << why;
}

TEST(UpdaterSignatures, PublicKeysAreReadFromTheirLineOrTheirFile) {
    const std::string line = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    auto fromLine = updater::minisign::parsePublicKey(line);
    ASSERT_TRUE(fromLine);
    auto fromFile = updater::minisign::parsePublicKey(
        "untrusted comment: minisign public key E7620F1842B4E81F\n" + line + "\n");
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->key, fromLine->key);
    EXPECT_EQ(updater::minisign::keyIdText(fromLine->id), "E7620F1842B4E81F");
    for (const auto& bad : {line.substr(1), line + "=", std::string("RW") + line.substr(2, 20),
                            std::string(""), "untrusted comment: x\n" + line + "\n" + line,
                            line.substr(0, 2) + "!" + line.substr(3)}) {
        EXPECT_FALSE(updater::minisign::parsePublicKey(bad)) << bad;
    }
}

TEST(UpdaterVersions, CompareAsDpkgDoes) {
    const char* versions[] = {"0.9.0", "1.0",     "1.0.0",     "1.0.1",   "1.1.0~beta1",
                              "1.1.0", "1.1.0+1", "1.10.0",    "1.9.0",   "2",
                              "01.0",  "1.0a",    "1.1.0~rc1", "1.1.0.0", "10.0.0"};
    bool haveDpkg = !commandOutput("command -v dpkg").empty();
    for (const char* a : versions) {
        for (const char* b : versions) {
            int order = updater::compareVersions(a, b);
            int reverse = updater::compareVersions(b, a);
            EXPECT_EQ((order > 0) - (order < 0), (reverse < 0) - (reverse > 0)) << a << " " << b;
            if (haveDpkg) {
                std::string dpkg = commandOutput(
                    std::string("dpkg --compare-versions ") + a + " lt " + b +
                    " && echo lt; dpkg --compare-versions " + a + " eq " + b + " && echo eq");
                int expected = dpkg.find("lt") != std::string::npos   ? -1
                               : dpkg.find("eq") != std::string::npos ? 0
                                                                      : 1;
                EXPECT_EQ((order > 0) - (order < 0), expected) << a << " against " << b;
            }
        }
    }
    EXPECT_LT(updater::compareVersions("1.9.0", "1.10.0"), 0);
    EXPECT_LT(updater::compareVersions("1.1.0~beta1", "1.1.0"), 0);
    EXPECT_EQ(updater::compareVersions("01.0", "1.0"), 0);
}

json goodManifest() {
    json artifact{{"url", "https://example.org/1.1.0/app"},
                  {"size", 1234},
                  {"sha256", std::string(64, 'a')},
                  {"signature", "untrusted comment: x"}};
    json bundle = artifact;
    bundle["runtime"] = artifact;
    return {{"applicationId", "org.example.notes"},
            {"version", "1.1.0"},
            {"notes", "Better."},
            {"date", "2026-01-02T03:04:05Z"},
            {"targets", {{"linux-x86_64", {{"executable", artifact}, {"bundle", bundle}}}}}};
}

TEST(UpdaterManifest, AReleaseIsReadWholeOrNotAtAll) {
    std::string why;
    auto release = updater::parseRelease(goodManifest().dump(), why);
    ASSERT_TRUE(release) << why;
    EXPECT_EQ(release->version, "1.1.0");
    EXPECT_EQ(release->targets.at("linux-x86_64").at("executable").size, 1234u);
    EXPECT_EQ(release->bundleRuntimes.at("linux-x86_64").url, "https://example.org/1.1.0/app");

    const json::json_pointer executable("/targets/linux-x86_64/executable");
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* named;
    } cases[] = {
        {"not an object", [](json& m) { m = json::array(); }, "JSON object"},
        {"no application", [](json& m) { m.erase("applicationId"); }, "applicationId"},
        {"a version that is no version", [](json& m) { m["version"] = "v1"; }, "version"},
        {"no targets", [](json& m) { m.erase("targets"); }, "targets"},
        {"a plain http address", [&](json& m) { m[executable]["url"] = "http://example.org/app"; },
         "url is not an https"},
        {"an address with a line break",
         [&](json& m) { m[executable]["url"] = "https://example.org/a\nb"; }, "url"},
        {"no size", [&](json& m) { m[executable].erase("size"); }, "size"},
        {"a size of 0", [&](json& m) { m[executable]["size"] = 0; }, "size"},
        {"a negative size", [&](json& m) { m[executable]["size"] = -5; }, "size"},
        {"a hash in capitals", [&](json& m) { m[executable]["sha256"] = std::string(64, 'A'); },
         "sha256"},
        {"a short hash", [&](json& m) { m[executable]["sha256"] = "abc"; }, "sha256"},
        {"no signature", [&](json& m) { m[executable].erase("signature"); }, "signature"},
        {"a bundle without its runtime",
         [](json& m) { m["targets"]["linux-x86_64"]["bundle"].erase("runtime"); }, "runtime"},
    };
    for (const auto& c : cases) {
        json manifest = goodManifest();
        c.change(manifest);
        why.clear();
        EXPECT_FALSE(updater::parseRelease(manifest.dump(), why)) << c.what;
        EXPECT_NE(why.find(c.named), std::string::npos) << c.what << ": " << why;
    }
    EXPECT_FALSE(updater::parseRelease("{\"version\": ", why));
}

TEST(UpdaterManifest, EndpointsAndSignatureAddresses) {
    EXPECT_EQ(updater::expandEndpoint("https://u.example.org/{{target}}/{{kind}}/{{version}}.json",
                                      "1.0.0", "linux-x86_64", "bundle"),
              "https://u.example.org/linux-x86_64/bundle/1.0.0.json");
    EXPECT_EQ(updater::expandEndpoint("https://x/{{version}}{{version}}", "2", "t", "k"),
              "https://x/22");
    EXPECT_EQ(updater::signatureUrl("https://x/latest.json"), "https://x/latest.json.minisig");
    EXPECT_EQ(updater::signatureUrl("https://x/latest.json?app=1"),
              "https://x/latest.json.minisig?app=1");
}

TEST(UpdaterManifest, ANextKeyCountsOnlyWhenAPinnedKeySignedIt) {
    if (!hasMinisign()) {
        GTEST_SKIP() << "minisign is not installed (tools/setup installs it)";
    }
    TempDir dir;
    auto pinned = minisignKey(dir, "pinned");
    minisignKey(dir, "other");
    minisignKey(dir, "next");
    std::string nextLine = lineOf(testing_support::readAll(dir.path() / "next.pub"), 1);
    dir.write("next-line", nextLine);
    json manifest = goodManifest();
    manifest["nextKey"] = {{"publicKey", nextLine},
                           {"signature", minisignSignature(dir, "pinned", "next-line")}};
    auto next = updater::endorsedKey(manifest.dump(), {pinned});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->key, updater::minisign::parsePublicKey(nextLine)->key);
    manifest["nextKey"]["signature"] = minisignSignature(dir, "other", "next-line");
    EXPECT_FALSE(updater::endorsedKey(manifest.dump(), {pinned}));
    manifest["nextKey"] = {{"publicKey", nextLine}};
    EXPECT_FALSE(updater::endorsedKey(manifest.dump(), {pinned}));
}

// The journal's steps on real files: an update put in place and taken back out, and a start
// cut short at each step finishing what it found.
class UpdaterJournal : public ::testing::Test {
protected:
    TempDir dir;
    std::string target = dir.str() + "/app";
    std::string bundle = dir.str() + "/resources.cor";
    std::string journalPath = updater::install::journalPath(dir.str());

    updater::install::Journal staged() {
        dir.write("app", "old runtime");
        dir.write("resources.cor", "old bundle");
        dir.write(".app.update", "new runtime");
        dir.write(".resources.cor.update", "new bundle");
        updater::install::Journal journal;
        journal.phase = "staged";
        journal.version = "1.1.0";
        journal.from = "1.0.0";
        for (const auto& file : {target, bundle}) {
            journal.files.push_back({file, updater::install::stagedName(file),
                                     updater::install::previousName(file), file == target});
        }
        journal.program = target;
        EXPECT_TRUE(updater::install::writeJournal(journalPath, journal));
        return journal;
    }
    std::string content(const std::string& path) { return testing_support::readAll(path); }
};

TEST_F(UpdaterJournal, AnUpdateGoesInPlaceAndBackOut) {
    auto journal = staged();
    std::string why;
    ASSERT_TRUE(updater::install::apply(journalPath, journal, why)) << why;
    EXPECT_EQ(journal.phase, "trial");
    EXPECT_EQ(content(target), "new runtime");
    EXPECT_EQ(content(bundle), "new bundle");
    EXPECT_EQ(content(dir.str() + "/.app.previous"), "old runtime");
    EXPECT_EQ(updater::install::readJournal(journalPath)->phase, "trial");

    ASSERT_TRUE(updater::install::rollBack(journalPath, journal, "exited"));
    EXPECT_EQ(content(target), "old runtime");
    EXPECT_EQ(content(bundle), "old bundle");
    auto after = updater::install::readJournal(journalPath);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->phase, "");
    EXPECT_EQ(after->failed, std::vector<std::string>{"1.1.0"});
    ASSERT_TRUE(after->rolledBack);
    EXPECT_EQ(after->rolledBack->reason, "exited");
    EXPECT_EQ(after->rolledBack->to, "1.0.0");
}

TEST_F(UpdaterJournal, AStartCutShortFinishesWhatItFound) {
    // Cut after the first of two renames: the journal says "applying".
    auto journal = staged();
    for (const auto& file : journal.files) {
        ASSERT_EQ(::link(file.target.c_str(), file.previous.c_str()), 0);
    }
    journal.phase = "applying";
    ASSERT_TRUE(updater::install::writeJournal(journalPath, journal));
    ASSERT_EQ(::rename(journal.files[0].staged.c_str(), target.c_str()), 0);
    auto read = updater::install::readJournal(journalPath);
    ASSERT_TRUE(read);
    std::string why;
    ASSERT_TRUE(updater::install::apply(journalPath, *read, why)) << why;
    EXPECT_EQ(content(target), "new runtime");
    EXPECT_EQ(content(bundle), "new bundle");

    // Cut in the middle of a rollback: the journal says "rollingBack", one file is back.
    read->phase = "rollingBack";
    read->rolledBack = updater::install::RolledBack{"1.1.0", "1.0.0", "hung"};
    ASSERT_TRUE(updater::install::writeJournal(journalPath, *read));
    ASSERT_EQ(::rename(read->files[0].previous.c_str(), target.c_str()), 0);
    auto again = updater::install::readJournal(journalPath);
    ASSERT_TRUE(updater::install::rollBack(journalPath, *again, "ignored: the first reason stays"));
    EXPECT_EQ(content(target), "old runtime");
    EXPECT_EQ(content(bundle), "old bundle");
    EXPECT_EQ(updater::install::readJournal(journalPath)->rolledBack->reason, "hung");

    // Cut after the previous version was kept: kept once, with nothing beside it.
    auto third = staged();
    ASSERT_EQ(::link(target.c_str(), third.files[0].previous.c_str()), 0);
    ASSERT_TRUE(updater::install::apply(journalPath, third, why)) << why;
    EXPECT_FALSE(std::filesystem::exists(third.files[0].previous + ".tmp"));
}

TEST_F(UpdaterJournal, WhatADeadProcessLeftIsRemovedAndNothingElse) {
    dir.write("app", "runtime");
    dir.write(".app.download-AAAAAA", "half a download of a process that died");
    dir.write(".app.download-BBBBBB", "a download being written");
    dir.write(".app.update", "checked, never installed");
    dir.write(".corvane-update.json.tmp-CCCCCC", "half a journal");
    dir.write(".app.downloaded-notes", "not ours");
    int writing = ::open((dir.str() + "/.app.download-BBBBBB").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);
    updater::install::removeLeftovers({target}, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".app.download-AAAAAA"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".app.download-BBBBBB"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".app.update"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".corvane-update.json.tmp-CCCCCC"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".app.downloaded-notes"));
    ::close(writing);

    // A staged file that the journal names stays for the start that puts it in place.
    auto journal = staged();
    updater::install::removeLeftovers({target, bundle}, journal);
    EXPECT_TRUE(std::filesystem::exists(journal.files[0].staged));
    EXPECT_TRUE(std::filesystem::exists(journal.files[1].staged));
}

TEST_F(UpdaterJournal, AJournalOfAnotherShapeIsIgnored) {
    for (const char* text : {"{\"format\": 1, \"tries\": \"three\"}", "{\"format\": \"1\"}",
                             "{\"format\": 2, \"phase\": \"staged\"}", "[1]", "not json"}) {
        dir.write(".corvane-update.json", text);
        EXPECT_FALSE(updater::install::readJournal(journalPath)) << text;
    }
}

class UpdaterMethods : public testing_support::RuntimeTest {};

TEST_F(UpdaterMethods, TheyRefuseClearlyBeforeAnyNetwork) {
    struct Case {
        const char* config;
        const char* method;
        const char* code;
        const char* named;
    } cases[] = {
        {R"({"enableNativeAPI": true, "version": "1.0.0"})", "updater.check", "CE_UP_NOTCONF",
         "no updater object"},
        {R"({"enableNativeAPI": true, "version": "1.0.0",
             "updater": {"endpoints": ["http://example.org/latest.json"],
                         "publicKeys": ["RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"]}})",
         "updater.check", "CE_UP_NOTCONF", "no https address"},
        {R"({"enableNativeAPI": true, "version": "1.0.0",
             "updater": {"endpoints": ["https://example.org/latest.json"], "publicKeys": ["RW"]}})",
         "updater.download", "CE_UP_NOTCONF", "no key"},
        {R"({"enableNativeAPI": true,
             "updater": {"endpoints": ["https://example.org/latest.json"],
                         "publicKeys": ["RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"]}})",
         "updater.check", "CE_UP_NOTCONF", "no version"},
        {R"({"enableNativeAPI": true, "version": "1.0.0"})", "updater.install", "CE_UP_NOUPDAT",
         "updater.download"},
    };
    for (const auto& c : cases) {
        start(c.config);
        json answer = callNative(c.method, json::object());
        EXPECT_EQ(answer["error"]["code"], c.code) << c.config << answer.dump();
        EXPECT_NE(answer["error"]["message"].get<std::string>().find(c.named), std::string::npos)
            << answer.dump();
    }
    start(R"({"enableNativeAPI": true, "version": "1.0.0"})", {"--installed-as=deb"});
    json answer = callNative("updater.install", json{{"restart", true}});
    EXPECT_EQ(answer["error"]["code"], "CE_UP_PKGMNGR");
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("apt-get upgrade"),
              std::string::npos);
}

} // namespace
