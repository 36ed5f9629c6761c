#include "server/parked.h"

#include "core/text/tokens.h"

#include <map>
#include <mutex>

namespace corserver::parked {
namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
    const void* owner;
    Bytes bytes;
    Clock::time_point until;
};

// Never destroyed: a connection may end while the process exits.
struct Store {
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> entries;
    std::size_t kept = 0;
};

Store& store() {
    static Store* instance = new Store();
    return *instance;
}

// 43 characters of base64url: 256 bits from the kernel's random source.
std::string randomName() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char random[32];
    helpers::__fillRandom(random, sizeof random);
    std::string name;
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : random) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            name += alphabet[(bits >> held) & 63];
        }
    }
    if (held > 0) {
        name += alphabet[(bits << (6 - held)) & 63];
    }
    return name;
}

// With the lock held.
void erase(Store& all, std::map<std::string, Entry, std::less<>>::iterator entry) {
    all.kept -= entry->second.bytes->size();
    all.entries.erase(entry);
}

// With the lock held: forgets what nobody fetched in time.
void sweep(Store& all, Clock::time_point now) {
    for (auto entry = all.entries.begin(); entry != all.entries.end();) {
        auto next = std::next(entry);
        if (entry->second.until <= now) {
            erase(all, entry);
        }
        entry = next;
    }
}

} // namespace

std::string leave(const void* owner, Bytes bytes) {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    Clock::time_point now = Clock::now();
    sweep(all, now);
    if (all.kept + bytes->size() > kMaxKept) {
        return "";
    }
    std::string path = std::string(kPathPrefix) + randomName();
    all.kept += bytes->size();
    all.entries.emplace(path, Entry{owner, std::move(bytes), now + kKeptFor});
    return path;
}

Bytes take(std::string_view path) {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    sweep(all, Clock::now());
    auto entry = all.entries.find(path);
    if (entry == all.entries.end()) {
        return nullptr;
    }
    Bytes bytes = entry->second.bytes;
    erase(all, entry);
    return bytes;
}

void forget(const void* owner) {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    for (auto entry = all.entries.begin(); entry != all.entries.end();) {
        auto next = std::next(entry);
        if (entry->second.owner == owner) {
            erase(all, entry);
        }
        entry = next;
    }
}

std::size_t __count() {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.entries.size();
}

} // namespace corserver::parked
