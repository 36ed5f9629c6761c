#pragma once

#include "core/files/files.h"
#include "kit/row.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit {

// A member of the wrong type, found by a reader of kit.h: the router answers it with the
// execution error.
struct WrongType : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// An array of strings.
using Strings = std::vector<std::string>;
// An object whose members are all strings.
using StringMap = std::map<std::string, std::string>;

// An array, read in place: its elements are read with the readers of kit.h. It points into the
// request, which must outlive it.
class Array {
public:
    Array() = default;
    explicit Array(const json& array) : array_(&array) {}
    json::const_iterator begin() const;
    json::const_iterator end() const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    const json& operator[](size_t index) const { return (*array_)[index]; }

private:
    const json* array_ = nullptr;
};
// An array whose every element is an object.
class Objects : public Array {
public:
    using Array::Array;
};

// The bytes of a request member: raw from a binary message, or decoded from Base64 text. Points
// into the request for raw bytes, which must then outlive it.
class Bytes {
public:
    const char* data() const;
    size_t size() const;
    std::string str() const { return std::string(data(), size()); }

private:
    friend class Call;
    std::string decoded_;
    const std::vector<uint8_t>* raw_ = nullptr;
};

// A call that the router checked against its row: what the controller reads its parameters
// from. Every parameter it names is one of the row's, present with the row's type or absent
// (then the row's default, or the fallback given here). It points into the request, which
// outlives it for as long as the controller runs (a deferred controller copies what it keeps).
//
//     json readFile(const Call& call) {
//         const auto& path = call.string("path");
//         FileReaderOptions window{call.integer("pos"), call.integer("size")};
//         FileReaderResult file = fs::readFile(call.reached("path").path, window);
//         ...
//     }
//
// Asking for a parameter the row does not have, or for a required one that is missing, is a
// programming error: it throws, which the router answers as the execution error.
class Call {
public:
    Call(const Method& row, const json& data);

    const Method& row() const { return row_; }
    // The request as it came.
    const json& data() const { return data_; }

    // Present: given and not null.
    bool has(const char* name) const;
    const std::string& string(const char* name) const;
    std::string stringOr(const char* name, std::string fallback) const;
    // An integer parameter (a clamped one comes cut and held in range).
    int64_t integer(const char* name) const;
    int64_t integerOr(const char* name, int64_t fallback) const;
    // An integer parameter whose range lies beyond the 64-bit signed one.
    uint64_t unsignedInteger(const char* name) const;
    double number(const char* name) const;
    bool boolean(const char* name) const;
    Strings strings(const char* name) const;
    StringMap stringMap(const char* name) const;
    // A tolerant string map: its members that hold strings; nothing when it is not an object.
    StringMap stringMembers(const char* name) const;
    Array array(const char* name) const;
    Objects objects(const char* name) const;
    // Bytes, or text taken as its bytes (textOrBytes); nothing when Base64 text does not decode.
    std::optional<Bytes> bytes(const char* name) const;
    // Any value; null when absent.
    const json& value(const char* name) const;
    // What the row's reach guard reached for the parameter.
    const fs::ResolvedPath& reached(const char* name) const;

private:
    friend std::optional<json> check(Call& call);
    // The parameter's value (null when absent: then its fallback, when it has one) and its row.
    const json& member(const char* name, const Member** param = nullptr) const;

    const Method& row_;
    const json& data_;
    std::vector<std::pair<const Member*, fs::ResolvedPath>> reached_;
};

// The router's check of a call against its row: the answer when the call does not fit it (the
// missing-parameter error naming the first required parameter that is absent or null, in the
// row's order; the execution error for a value of the wrong type; a refusal of a guard), or
// nothing when the controller may run. A row that describes nothing passes every call.
std::optional<json> check(Call& call);

} // namespace kit
