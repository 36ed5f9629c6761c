#include "server/parked.h"

#include "core/text/tokens.h"

#include <map>
#include <mutex>

namespace corserver::parked {
namespace {

using Clock = std::chrono::steady_clock;

// What one connection's answers hold: bytes at their addresses and bytes of fetches under way.
struct Account {
    std::size_t held = 0;
};

struct Entry {
    const void* owner;
    std::shared_ptr<Account> account;
    Bytes bytes;
    Clock::time_point until;
};

// Never destroyed: a connection may end while the process exits.
struct Store {
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> entries;
    // The connections that hold bytes. One that has ended is dropped from here, while its
    // fetches under way keep its account: a new connection at the same address starts afresh.
    std::map<const void*, std::shared_ptr<Account>> accounts;
    std::size_t held = 0;
};

Store& store() {
    static Store* instance = new Store();
    return *instance;
}

// With the lock held: `size` bytes that `owner` held are let go.
void release(Store& all, const void* owner, Account& account, std::size_t size) {
    all.held -= size;
    account.held -= size;
    auto found = all.accounts.find(owner);
    if (account.held == 0 && found != all.accounts.end() && found->second.get() == &account) {
        all.accounts.erase(found);
    }
}

// The bytes of a fetch under way, counted until the fetch lets them go.
class Lease {
public:
    Lease(const void* owner, std::shared_ptr<Account> account, Bytes bytes)
        : owner_(owner), account_(std::move(account)), bytes_(std::move(bytes)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
        Store& all = store();
        std::lock_guard<std::mutex> guard(all.lock);
        release(all, owner_, *account_, bytes_->size());
    }
    const std::vector<uint8_t>* bytes() const { return bytes_.get(); }

private:
    const void* owner_;
    std::shared_ptr<Account> account_;
    Bytes bytes_;
};

// With the lock held: an address is forgotten, and its bytes let go.
void erase(Store& all, std::map<std::string, Entry, std::less<>>::iterator entry) {
    release(all, entry->second.owner, *entry->second.account, entry->second.bytes->size());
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
    std::size_t size = bytes->size();
    auto found = all.accounts.find(owner);
    std::size_t ownHeld = found == all.accounts.end() ? 0 : found->second->held;
    if (size > kMaxHeldPerConnection - ownHeld || size > kMaxHeld - all.held) {
        return "";
    }
    if (found == all.accounts.end()) {
        found = all.accounts.emplace(owner, std::make_shared<Account>()).first;
    }
    std::shared_ptr<Account> account = found->second;
    account->held += size;
    all.held += size;
    std::string path = std::string(kPathPrefix) + helpers::randomSecret();
    all.entries.emplace(path, Entry{owner, std::move(account), std::move(bytes), now + kKeptFor});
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
    // The address goes; what it held stays counted, now for the fetch.
    auto lease = std::make_shared<const Lease>(
        entry->second.owner, std::move(entry->second.account), std::move(entry->second.bytes));
    all.entries.erase(entry);
    return Bytes(lease, lease->bytes());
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
    all.accounts.erase(owner);
}

std::size_t __count() {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.entries.size();
}

} // namespace corserver::parked
