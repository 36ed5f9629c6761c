#pragma once

#include "api/updater/minisign.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The release manifest (latest.json) that `corvane-cli release` writes and signs, and the rules
// by which the runtime reads it.
namespace updater {

// How versions compare: as Debian compares them (the packages' versions are Debian ones):
// numbers by value, "~" before anything, even the end ("1.1~beta1" < "1.1"). Negative, zero or
// positive as `a` is lower than, the same as or higher than `b`.
int compareVersions(const std::string& a, const std::string& b);

// One file of a release.
struct Artifact {
    std::string url;
    uint64_t size = 0;
    std::string sha256;    // lower-case hexadecimal
    std::string signature; // the text of its minisign signature file
};

struct Release {
    std::string applicationId;
    std::string version;
    std::string notes;
    std::string date;
    // By target ("linux-x86_64"), then by kind ("executable", "bundle", "deb", "rpm", "tar").
    std::map<std::string, std::map<std::string, Artifact>> targets;
    // By target, the runtime a bundle runs with ("runtime" of the kind "bundle"): a bundle
    // installation whose runtime is another one takes it too.
    std::map<std::string, Artifact> bundleRuntimes;
};

// The release a manifest's text describes; nothing, with what is wrong in `why`, when it is not
// one. Addresses must be https ones.
std::optional<Release> parseRelease(const std::string& text, std::string& why);

// The key a manifest introduces as the next one ("nextKey"), when the signature it carries for
// it verifies with one of `trusted`: rotation, a new key signed by the current one. Nothing
// otherwise (no nextKey, or one that no trusted key signed).
std::optional<minisign::PublicKey> endorsedKey(const std::string& manifest,
                                               const std::vector<minisign::PublicKey>& trusted);

// The address of an endpoint with {{version}}, {{target}} and {{kind}} replaced.
std::string expandEndpoint(std::string endpoint, const std::string& version,
                           const std::string& target, const std::string& kind);
// Where a manifest's signature is: the manifest's address with ".minisig" after its path.
std::string signatureUrl(const std::string& manifestUrl);

} // namespace updater
