#include "api/os/shortcuts.h"

#include "core/event_dispatch.h"
#include "kit/kit.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

using json = nlohmann::json;

namespace os {
namespace {

class NoGlobalShortcuts : public GlobalShortcuts {
public:
    void add(const std::string&, const std::string&, const Accelerator&, const Handlers&,
             Done done) override {
        done({Bound::unavailable, "", "the runtime runs without the desktop's services"});
    }
    void remove(const std::string&) override {}
};

std::unique_ptr<GlobalShortcuts>& installedShortcuts() {
    static std::unique_ptr<GlobalShortcuts> current = std::make_unique<NoGlobalShortcuts>();
    return current;
}

// Main thread: the shortcuts bound (id to the accelerator as asked), and those on their way.
std::map<std::string, std::string> bound;
std::set<std::string> pending;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The keysym of a key's name or character; the name itself when it is none of these (the
// window system knows more names than this table).
std::string keysymOf(const std::string& key) {
    static const std::map<std::string, std::string> names{
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"print", "Print"},
        {"printscreen", "Print"},
    };
    static const std::map<char, std::string> characters{
        {',', "comma"},       {'.', "period"},      {'/', "slash"},        {';', "semicolon"},
        {'\'', "apostrophe"}, {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"},
        {'-', "minus"},       {'=', "equal"},       {'`', "grave"},        {'+', "plus"},
    };
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        if (std::isalnum(c)) {
            return std::string(1, static_cast<char>(std::tolower(c)));
        }
        auto named = characters.find(key[0]);
        return named != characters.end() ? named->second : "";
    }
    auto named = names.find(lower(key));
    if (named != names.end()) {
        return named->second;
    }
    std::string function = lower(key);
    if (function.size() <= 3 && function[0] == 'f' &&
        std::all_of(function.begin() + 1, function.end(), ::isdigit)) {
        int number = std::stoi(function.substr(1));
        return number >= 1 && number <= 35 ? "F" + std::to_string(number) : "";
    }
    return std::all_of(
               key.begin(), key.end(),
               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })
               ? key
               : "";
}

bool setModifier(Accelerator& accelerator, const std::string& name) {
    std::string word = lower(name);
    if (word == "ctrl" || word == "control" || word == "primary" || word == "commandorcontrol" ||
        word == "cmdorctrl") {
        accelerator.control = true;
    } else if (word == "alt" || word == "option" || word == "mod1") {
        accelerator.alt = true;
    } else if (word == "shift") {
        accelerator.shift = true;
    } else if (word == "super" || word == "meta" || word == "win" || word == "logo" ||
               word == "mod4") {
        accelerator.super = true;
    } else {
        return false;
    }
    return true;
}

json answer(const std::string& id, const std::string& binding) {
    return kit::success(json{{"id", id}, {"accelerator", binding}});
}

void pressed(const std::string& id) {
    events::dispatch("globalShortcut", {{"id", id}, {"state", "pressed"}});
}

void released(const std::string& id) {
    events::dispatch("globalShortcut", {{"id", id}, {"state", "released"}});
}

} // namespace

std::optional<Accelerator> __parseAccelerator(const std::string& text) {
    Accelerator accelerator;
    std::string key;
    if (!text.empty() && text[0] == '<') {
        size_t at = 0;
        while (at < text.size() && text[at] == '<') {
            size_t end = text.find('>', at);
            if (end == std::string::npos ||
                !setModifier(accelerator, text.substr(at + 1, end - at - 1))) {
                return std::nullopt;
            }
            at = end + 1;
        }
        key = text.substr(at);
    } else {
        // "+" alone, or last after another "+", is the key itself.
        size_t start = 0;
        for (size_t plus = text.find('+', 1); plus != std::string::npos && plus + 1 < text.size();
             plus = text.find('+', start + 1)) {
            if (!setModifier(accelerator, text.substr(start, plus - start))) {
                return std::nullopt;
            }
            start = plus + 1;
        }
        key = text.substr(start);
    }
    accelerator.key = keysymOf(key);
    if (accelerator.key.empty()) {
        return std::nullopt;
    }
    return accelerator;
}

std::string __acceleratorText(const Accelerator& accelerator) {
    return std::string(accelerator.control ? "<Control>" : "") + (accelerator.alt ? "<Alt>" : "") +
           (accelerator.shift ? "<Shift>" : "") + (accelerator.super ? "<Super>" : "") +
           accelerator.key;
}

void setGlobalShortcuts(std::unique_ptr<GlobalShortcuts> next) {
    installedShortcuts() = next ? std::move(next) : std::make_unique<NoGlobalShortcuts>();
    bound.clear();
    pending.clear();
}

GlobalShortcuts& globalShortcuts() {
    return *installedShortcuts();
}

namespace controllers {

void registerShortcut(const kit::Call& call, kit::Reply reply) {
    std::string id = call.string("id");
    std::string text = call.string("accelerator");
    std::string description = call.stringOr("description", id);
    auto accelerator = __parseAccelerator(text);
    if (!accelerator) {
        return reply(kit::failure(errors::CE_OS_INVACCL, text));
    }
    std::string normal = __acceleratorText(*accelerator);
    if (pending.count(id)) {
        return reply(kit::failure(errors::CE_OS_UNLTORS, id + " is being registered already"));
    }
    for (const auto& [other, taken] : bound) {
        if (other != id && taken == normal) {
            return reply(
                kit::failure(errors::CE_OS_UNLTORS, text + " is registered already as " + other));
        }
    }
    // Registering an id again moves it to the new combination.
    if (bound.erase(id)) {
        globalShortcuts().remove(id);
    }
    pending.insert(id);
    globalShortcuts().add(
        id, description, *accelerator, {pressed, released},
        [reply = std::move(reply), id, text, normal](GlobalShortcuts::Bound result) {
            pending.erase(id);
            switch (result.status) {
            case GlobalShortcuts::Bound::taken:
                return reply(
                    kit::failure(errors::CE_OS_UNLTORS, text + " is taken by another program"));
            case GlobalShortcuts::Bound::noKey:
                return reply(kit::failure(errors::CE_OS_INVACCL, text));
            case GlobalShortcuts::Bound::unavailable:
                return reply(kit::failure(errors::CE_OS_UNLTORS, result.why));
            case GlobalShortcuts::Bound::bound:
                break;
            }
            bound[id] = normal;
            reply(answer(id, result.binding));
        });
}

json unregisterShortcut(const kit::Call& call) {
    const std::string& id = call.string("id");
    if (!bound.erase(id)) {
        return kit::failure(errors::CE_OS_NOSHRID, id);
    }
    globalShortcuts().remove(id);
    return kit::success();
}

} // namespace controllers

} // namespace os
