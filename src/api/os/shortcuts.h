#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kit {
class Call;
}

// Global shortcuts: key combinations that reach the application whichever window has the
// keyboard.
namespace os {

// A key combination: its modifiers and one key, named as X keysyms name them ("k", "F5",
// "space"), which both the window system and the portal read.
struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;
};

// "Ctrl+Alt+K", "CommandOrControl+Shift+F5", "<Control><Alt>k": the modifiers (Ctrl, Control,
// CommandOrControl, CmdOrCtrl; Alt, Option; Shift; Super, Meta, Win) and the key (a character,
// or a name such as F1, Space, Enter, Escape, Up, PageDown, Plus); nothing when the text is not
// one. Letters are read without case: Shift is a modifier of its own.
std::optional<Accelerator> __parseAccelerator(const std::string& text);
// "<Control><Alt>k", the form answered back.
std::string __acceleratorText(const Accelerator& accelerator);

// The desktop's global shortcuts. Every member is called on the main thread.
class GlobalShortcuts {
public:
    struct Bound {
        // noKey: the keyboard has no such key.
        enum Status { bound, taken, noKey, unavailable };
        Status status = bound;
        // The binding the desktop granted, in its own words (may differ from the one asked for,
        // and be empty when the user has yet to choose one).
        std::string binding;
        std::string why;
    };
    using Done = std::function<void(Bound)>;
    // `pressed` and `released` are called on the main thread with the shortcut's id.
    struct Handlers {
        void (*pressed)(const std::string& id) = nullptr;
        void (*released)(const std::string& id) = nullptr;
    };

    virtual ~GlobalShortcuts() = default;
    // Binds `accelerator` under `id` (which is not bound) and answers once through `done`, which
    // may wait for the user to confirm.
    virtual void add(const std::string& id, const std::string& description,
                     const Accelerator& accelerator, const Handlers& handlers, Done done) = 0;
    virtual void remove(const std::string& id) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, no shortcut can be
// bound.
void setGlobalShortcuts(std::unique_ptr<GlobalShortcuts> shortcuts);
GlobalShortcuts& globalShortcuts();

namespace controllers {
// Main thread; answers when the desktop has bound the shortcut.
void registerShortcut(const kit::Call& call, std::function<void(nlohmann::json)> reply);
nlohmann::json unregisterShortcut(const kit::Call& call);
} // namespace controllers

} // namespace os
