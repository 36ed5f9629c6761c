#include "support/desktop_session.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

DesktopSession::DesktopSession() {
    std::filesystem::create_directory(dir_.path() / "home");
    // The session's runtime folder, where its services keep their sockets and shared files.
    std::filesystem::create_directory(dir_.path() / "runtime");
    std::filesystem::permissions(dir_.path() / "runtime", std::filesystem::perms::owner_all);
    // The server picks a free display itself and says which on its output: no race with other
    // tests.
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::vector<std::string>{}, (dir_.path() / "xvfb.log").string()));
    display_ = ":" + programs_.back()->firstLine(std::chrono::seconds(20));
}

DesktopSession::~DesktopSession() {
    while (!programs_.empty()) {
        programs_.pop_back();
    }
}

void DesktopSession::startWindowManager() {
    std::string ready = (dir_.path() / "openbox-ready").string();
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable", "--startup", "touch " + ready}, env(),
        (dir_.path() / "openbox.log").string()));
    if (!waitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; })) {
        throw std::runtime_error("the window manager did not start");
    }
}

const std::string& DesktopSession::startSessionBus() {
    // No service directories: nothing is started on demand, only what the test starts runs.
    std::string config = dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.str() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                 "--nopidfile", "--print-address=1"},
        std::vector<std::string>{}, (dir_.path() / "bus.log").string()));
    busAddress_ = programs_.back()->firstLine(std::chrono::seconds(20));
    return busAddress_;
}

bool DesktopSession::busNameOwned(const std::string& name) const {
    auto asked =
        runProgram({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                   env());
    return asked.out.find("true") != std::string::npos;
}

void DesktopSession::startKeyring(const std::string& password) {
    // It reads the login keyring's password from its standard input.
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c",
                                 "printf %s \"$1\" | gnome-keyring-daemon --foreground --unlock "
                                 "--components=secrets",
                                 "--", password},
        env(), (dir_.path() / "keyring.log").string()));
    if (!waitUntil([&] { return busNameOwned("org.freedesktop.secrets"); },
                   std::chrono::seconds(20))) {
        throw std::runtime_error("the keyring did not start");
    }
}

void DesktopSession::startSettingsPortal() {
    auto variables = env();
    // The portal takes its back end by the desktop it runs on.
    variables.push_back("XDG_CURRENT_DESKTOP=GNOME");
    auto start = [&](const std::string& program, const std::string& name) {
        programs_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{program}, variables,
            (dir_.path() / (std::filesystem::path(program).filename().string() + ".log"))
                .string()));
        if (!waitUntil([&] { return busNameOwned(name); }, std::chrono::seconds(30))) {
            throw std::runtime_error(program + " did not start");
        }
    };
    start("/usr/libexec/dconf-service", "ca.desrt.dconf");
    start("/usr/libexec/xdg-desktop-portal-gtk", "org.freedesktop.impl.portal.desktop.gtk");
    start("/usr/libexec/xdg-desktop-portal", "org.freedesktop.portal.Desktop");
}

void DesktopSession::startPortal(const std::string& portals, const std::string& desktop) {
    auto variables = env();
    variables.push_back("XDG_CURRENT_DESKTOP=" + desktop);
    variables.push_back("XDG_DESKTOP_PORTAL_DIR=" + portals);
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"}, variables,
        (dir_.path() / "xdg-desktop-portal.log").string()));
    if (!waitUntil([&] { return busNameOwned("org.freedesktop.portal.Desktop"); },
                   std::chrono::seconds(30))) {
        throw std::runtime_error("xdg-desktop-portal did not start");
    }
}

void DesktopSession::startNotificationService(const std::string& record,
                                              const std::string& menuChoice) {
    std::string script = dir_.write("record.sh", "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n%s\\n' "
                                                 "\"$1\" \"$2\" \"$3\" \"$4\" >> '" +
                                                     record + "'\n");
    ::chmod(script.c_str(), 0700);
    std::string choice = dir_.write("choice.txt", menuChoice);
    std::string menu = dir_.write("menu.sh", "#!/bin/sh\ngrep -F -m 1 -f '" + choice + "'\n");
    ::chmod(menu.c_str(), 0700);
    // Bodies are read as markup, as most notification servers do.
    std::string config =
        dir_.write("dunstrc", "[global]\n    font = Monospace 8\n    markup = full\n"
                              "    dmenu = " +
                                  menu +
                                  "\n"
                                  "[record]\n    summary = \"*\"\n    script = " +
                                  script + "\n");
    programs_.push_back(
        std::make_unique<ChildProcess>(std::vector<std::string>{"dunst", "-config", config}, env(),
                                       (dir_.path() / "dunst.log").string()));
    bool owned = waitUntil([&] { return busNameOwned("org.freedesktop.Notifications"); });
    if (!owned) {
        throw std::runtime_error("the notification service did not start");
    }
}

std::vector<std::string> DesktopSession::env() const {
    // A home of its own: what desktop programs remember (recent files, settings) stays here.
    std::string home = dir_.str() + "/home";
    std::vector<std::string> variables{"DISPLAY=" + display_,
                                       "-WAYLAND_DISPLAY",
                                       "XDG_SESSION_TYPE=x11",
                                       "HOME=" + home,
                                       "XDG_CONFIG_HOME=" + home + "/.config",
                                       "XDG_DATA_HOME=" + home + "/.local/share",
                                       "XDG_CACHE_HOME=" + home + "/.cache",
                                       "XDG_RUNTIME_DIR=" + dir_.str() + "/runtime"};
    variables.push_back(busAddress_.empty()
                            ? "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.str() + "/no-bus"
                            : "DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return variables;
}

} // namespace testing_support
