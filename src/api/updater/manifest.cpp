#include "api/updater/manifest.h"

#include <cctype>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace updater {
namespace {

// Debian's order of the characters of a version's non-digit parts.
int order(int c) {
    if (std::isdigit(c)) {
        return 0;
    }
    if (std::isalpha(c)) {
        return c;
    }
    if (c == '~') {
        return -1;
    }
    return c ? c + 256 : 0;
}

bool isHex(const std::string& text, size_t length) {
    if (text.size() != length) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return true;
}

bool isHttps(const std::string& url) {
    return url.compare(0, 8, "https://") == 0 && url.size() > 8 &&
           url.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos;
}

std::string text(const json& object, const char* name) {
    auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

std::optional<Artifact> artifactOf(const json& value, const std::string& where, std::string& why) {
    if (!value.is_object()) {
        why = where + " is not an object";
        return std::nullopt;
    }
    Artifact artifact;
    artifact.url = text(value, "url");
    artifact.sha256 = text(value, "sha256");
    artifact.signature = text(value, "signature");
    auto size = value.find("size");
    if (!isHttps(artifact.url)) {
        why = where + ".url is not an https address";
    } else if (size == value.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0) {
        why = where + ".size is not a positive whole number";
    } else if (!isHex(artifact.sha256, 64)) {
        why = where + ".sha256 is not 64 lower-case hexadecimal digits";
    } else if (artifact.signature.empty()) {
        why = where + ".signature is missing";
    } else {
        artifact.size = size->get<uint64_t>();
        return artifact;
    }
    return std::nullopt;
}

} // namespace

int compareVersions(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    auto at = [](const std::string& s, size_t k) -> int {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
    };
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !std::isdigit(at(a, i))) ||
               (j < b.size() && !std::isdigit(at(b, j)))) {
            int ac = order(at(a, i));
            int bc = order(at(b, j));
            if (ac != bc) {
                return ac - bc;
            }
            ++i;
            ++j;
        }
        while (at(a, i) == '0') {
            ++i;
        }
        while (at(b, j) == '0') {
            ++j;
        }
        int firstDifference = 0;
        while (std::isdigit(at(a, i)) && std::isdigit(at(b, j))) {
            if (!firstDifference) {
                firstDifference = at(a, i) - at(b, j);
            }
            ++i;
            ++j;
        }
        if (std::isdigit(at(a, i))) {
            return 1;
        }
        if (std::isdigit(at(b, j))) {
            return -1;
        }
        if (firstDifference) {
            return firstDifference;
        }
    }
    return 0;
}

std::optional<Release> parseRelease(const std::string& manifest, std::string& why) {
    json value = json::parse(manifest, nullptr, false);
    if (!value.is_object()) {
        why = "it is not a JSON object";
        return std::nullopt;
    }
    Release release;
    release.applicationId = text(value, "applicationId");
    release.version = text(value, "version");
    release.notes = text(value, "notes");
    release.date = text(value, "date");
    if (release.applicationId.empty()) {
        why = "applicationId is missing";
        return std::nullopt;
    }
    if (release.version.empty() || !std::isdigit(static_cast<unsigned char>(release.version[0]))) {
        why = "version is missing or does not start with a digit";
        return std::nullopt;
    }
    auto targets = value.find("targets");
    if (targets == value.end() || !targets->is_object()) {
        why = "targets is missing";
        return std::nullopt;
    }
    for (const auto& [target, kinds] : targets->items()) {
        if (!kinds.is_object()) {
            why = "targets." + target + " is not an object";
            return std::nullopt;
        }
        for (const auto& [kind, entry] : kinds.items()) {
            std::string where = "targets." + target + "." + kind;
            auto artifact = artifactOf(entry, where, why);
            if (!artifact) {
                return std::nullopt;
            }
            release.targets[target][kind] = std::move(*artifact);
            if (kind == "bundle") {
                auto runtime = entry.find("runtime");
                if (runtime == entry.end()) {
                    why = where + ".runtime is missing";
                    return std::nullopt;
                }
                auto carried = artifactOf(*runtime, where + ".runtime", why);
                if (!carried) {
                    return std::nullopt;
                }
                release.bundleRuntimes[target] = std::move(*carried);
            }
        }
    }
    return release;
}

std::optional<minisign::PublicKey> endorsedKey(const std::string& manifest,
                                               const std::vector<minisign::PublicKey>& trusted) {
    json value = json::parse(manifest, nullptr, false);
    if (!value.is_object() || !value.contains("nextKey") || !value["nextKey"].is_object()) {
        return std::nullopt;
    }
    const json& next = value["nextKey"];
    std::string line = text(next, "publicKey");
    auto key = minisign::parsePublicKey(line);
    std::string why;
    auto signature = minisign::parseSignature(text(next, "signature"), why);
    if (!key || !signature ||
        minisign::verifyBytes(*signature, line, trusted, why) != minisign::Verdict::good) {
        return std::nullopt;
    }
    return key;
}

std::string expandEndpoint(std::string endpoint, const std::string& version,
                           const std::string& target, const std::string& kind) {
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string&>{"{{version}}", version},
          {"{{target}}", target},
          {"{{kind}}", kind}}) {
        std::string placeholder = name;
        for (size_t at = endpoint.find(placeholder); at != std::string::npos;
             at = endpoint.find(placeholder, at + value.size())) {
            endpoint.replace(at, placeholder.size(), value);
        }
    }
    return endpoint;
}

std::string signatureUrl(const std::string& manifestUrl) {
    size_t end = manifestUrl.find_first_of("?#");
    if (end == std::string::npos) {
        return manifestUrl + ".minisig";
    }
    return manifestUrl.substr(0, end) + ".minisig" + manifestUrl.substr(end);
}

} // namespace updater
