#include "server/wire.h"

#include "core/text/json_text.h"

#include <cstring>

using json = nlohmann::json;

namespace corserver::wire {
namespace {

// The first binary value under `value`, depth first, and its pointer.
json* findBytes(json& value, json::json_pointer& at) {
    if (value.is_binary()) {
        return &value;
    }
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            at.push_back(key);
            if (json* found = findBytes(member, at)) {
                return found;
            }
            at.pop_back();
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            at.push_back(std::to_string(i));
            if (json* found = findBytes(value[i], at)) {
                return found;
            }
            at.pop_back();
        }
    }
    return nullptr;
}

// The magic and the length of the header that follows them in `text`, written in its first
// kPrefixSize bytes.
void writePrefix(std::string& text) {
    auto length = static_cast<uint32_t>(text.size() - kPrefixSize);
    std::memcpy(text.data(), kMagic.data(), kMagic.size());
    for (int i = 0; i < 4; ++i) {
        text[kMagic.size() + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
}

std::string prefixed(const json& header) {
    std::string text(kPrefixSize, '\0');
    helpers::appendJson(text, header);
    writePrefix(text);
    return text;
}

// The members of a header that the wire gives a meaning.
bool isHeaderMember(const std::string& name) {
    return name == "bytes" || name == "bytesAs" || name == "bytesAt";
}

std::optional<json> refuse(std::string* problem, const char* why) {
    if (problem) {
        *problem = why;
    }
    return std::nullopt;
}

// Whether the query of `resource` holds `wanted` as one of its parameters.
bool hasParameter(const std::string& resource, std::string_view wanted) {
    auto query = resource.find('?');
    if (query == std::string::npos) {
        return false;
    }
    std::string_view rest(resource);
    rest.remove_prefix(query + 1);
    while (!rest.empty()) {
        auto end = rest.find('&');
        if (rest.substr(0, end) == wanted) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

bool wantsBinary(const std::string& resource) {
    return hasParameter(resource, kOptInParameter);
}

bool wantsBytesApart(const std::string& resource) {
    return wantsBinary(resource) && hasParameter(resource, kBytesApartParameter);
}

bool wantsBytesOverHttp(const std::string& resource) {
    return wantsBinary(resource) && hasParameter(resource, kBytesOverHttpParameter);
}

bool isBinaryMessage(std::string_view message) {
    return message.size() >= 3 && message.substr(0, 3) == kMagic.substr(0, 3);
}

json parseJson(std::string_view text) {
    return helpers::parseJsonText(text, kMaxNestingDepth);
}

std::optional<json> readBinaryMessage(std::string& message, std::string* problem) {
    std::string frame = std::move(message);
    message = std::string();
    if (frame.size() < kPrefixSize || std::string_view(frame).substr(0, 4) != kMagic) {
        return refuse(problem, "it does not begin with the magic and version CVB 1");
    }
    uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= static_cast<uint64_t>(static_cast<unsigned char>(frame[4 + i])) << (8 * i);
    }
    if (length > frame.size() - kPrefixSize) {
        return refuse(problem, "its header is longer than the message");
    }
    json header = parseJson(std::string_view(frame).substr(kPrefixSize, length));
    if (!header.is_object()) {
        return refuse(problem, "its header is not a JSON object");
    }
    std::size_t start = kPrefixSize + static_cast<std::size_t>(length);
    // The bytes are text: a string in the message's JSON form.
    bool text = false;
    auto as = header.find("bytesAs");
    if (as != header.end()) {
        if (*as != "text") {
            return refuse(problem, "its \"bytesAs\" member is not \"text\"");
        }
        text = true;
        header.erase(as);
    }
    auto bytes = header.find("bytes");
    if (bytes == header.end()) {
        if (text) {
            return refuse(problem, "it has a \"bytesAs\" member without a \"bytes\" member");
        }
        if (start != frame.size()) {
            return refuse(problem, "bytes follow a header without a \"bytes\" member");
        }
        return header;
    }
    if (!bytes->is_string()) {
        return refuse(problem, "its \"bytes\" member is not a JSON pointer");
    }
    json::json_pointer at;
    try {
        at = json::json_pointer(bytes->get<std::string>());
    } catch (const json::exception&) {
        return refuse(problem, "its \"bytes\" member is not a JSON pointer");
    }
    header.erase(bytes);
    if (at.empty()) {
        return refuse(problem, "its \"bytes\" member points at the whole message");
    }
    // Bytes at a member that the header itself uses would be written back as that member: the
    // message would not read the same again.
    if (at.parent_pointer().empty() && isHeaderMember(at.back())) {
        return refuse(problem, "its \"bytes\" member points at a member the header uses itself");
    }
    json* parent = nullptr;
    try {
        json::json_pointer above = at.parent_pointer();
        if (header.contains(above)) {
            parent = &header.at(above);
        }
    } catch (const json::exception&) {
        parent = nullptr;
    }
    if (!parent) {
        return refuse(problem, "its \"bytes\" member points into a member that is not there");
    }
    if (!parent->is_object()) {
        return refuse(problem, "its \"bytes\" member points into a value that is not an object");
    }
    auto slot = parent->find(at.back());
    if (slot != parent->end() && !slot->is_null()) {
        return refuse(problem, "its \"bytes\" member points at a member that has a value");
    }
    std::vector<uint8_t> carried(frame.begin() + start, frame.end());
    (*parent)[at.back()] = text ? json::binary(std::move(carried), helpers::kTextBytes)
                                : json::binary(std::move(carried));
    return header;
}

Outgoing binaryMessage(json message) {
    json::json_pointer at;
    json* found = findBytes(message, at);
    Outgoing out;
    out.binary = true;
    if (found) {
        bool text = found->get_binary().has_subtype() &&
                    found->get_binary().subtype() == helpers::kTextBytes;
        out.bytes = std::make_shared<const std::vector<uint8_t>>(
            std::move(static_cast<std::vector<uint8_t>&>(found->get_binary())));
        *found = nullptr;
        message["bytes"] = at.to_string();
        if (text) {
            message["bytesAs"] = "text";
        }
    }
    out.text = std::make_shared<const std::string>(prefixed(message));
    return out;
}

Outgoing textMessage(const json& message, bool binaryFrame) {
    std::string text = helpers::jsonToString(message);
    // The text grew by doubling; what waits for slow clients is counted by its size.
    if (text.capacity() > text.size() + text.size() / 8) {
        text.shrink_to_fit();
    }
    return Outgoing{std::make_shared<const std::string>(std::move(text)), nullptr, binaryFrame};
}

Outgoing welcomeMessage(bool bytesApart, bool bytesOverHttp) {
    json welcome{{"binary", 1}};
    if (bytesApart) {
        welcome["bytesApart"] = true;
    }
    if (bytesOverHttp) {
        welcome["bytesOverHttp"] = true;
    }
    return Outgoing{std::make_shared<const std::string>(prefixed(welcome)), nullptr, true};
}

std::string withBytesAt(const std::string& prefixed, const std::string& path) {
    // The header is a JSON object: the member goes first, before the others.
    std::string member = "\"bytesAt\":";
    helpers::appendJsonString(member, path);
    member += ',';
    std::string text = prefixed;
    text.insert(kPrefixSize + 1, member);
    writePrefix(text);
    return text;
}

bool hasBytes(const json& value) {
    if (value.is_binary()) {
        return true;
    }
    if (value.is_structured()) {
        for (const auto& member : value) {
            if (hasBytes(member)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace corserver::wire
