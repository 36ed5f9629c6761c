// Every method that can run without a display, run with arguments that make it succeed: its
// answer must have the shape its row declares (the members of its value included), and every
// event the runtime sends meanwhile the data its catalogue entry declares. The platform services
// are the recording fakes, so window mode runs without a display.
#include "kit/kit.h"
#include "server/router.h"
#include "support/conformance.h"
#include "support/fakes.h"
#include "support/fakes_desktop.h"
#include "support/fakes_machine.h"
#include "support/fakes_os_shell.h"
#include "support/fakes_window.h"
#include "support/native.h"
#include "support/recording_program.h"
#include "support/scoped_env.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using namespace testing_support;

// A loopback HTTP server that answers every request "ok" until it is destroyed.
class TinyHttpServer {
public:
    TinyHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                std::string request;
                char buffer[4096];
                ssize_t got;
                while (request.find("\r\n\r\n") == std::string::npos &&
                       (got = ::read(client, buffer, sizeof buffer)) > 0) {
                    request.append(buffer, static_cast<size_t>(got));
                }
                std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: 2\r\nConnection: close\r\n\r\nok";
                ssize_t sent = ::write(client, reply.data(), reply.size());
                (void)sent;
                ::close(client);
            }
        });
    }
    ~TinyHttpServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ApiResults : public RuntimeTest {
protected:
    Use<FakeWindow> window;
    Use<FakeDialogs> dialogs;
    Use<FakeNotifier> notifier;
    Use<FakeTray> tray;
    Use<FakeClipboard> clipboard;
    Use<FakeDevices> devices;
    Use<FakeTrash> trash;
    Use<testing_support::FakeKeyring> keyring;
    Use<testing_support::FakeThemeSource> theme;
    Use<testing_support::FakeShortcuts> shortcuts;
    ScopedEnv env;
};

// A call of the scenario: its data, given what the calls before it answered.
struct Step {
    const char* method;
    std::function<json(std::map<std::string, json>& answered)> data;
};

// The methods that cannot run in a test, and why.
const std::map<std::string, const char*> kNotRun{
    {"app.exit", "it ends the process"},
    {"app.killProcess", "it ends the process"},
    {"app.readProcessInput", "it reads the test's standard input"},
    {"window.create", "a second window needs the window's loop running (tests/window/)"},
    {"window.close", "it closes a window that window.create made (tests/window/)"},
    {"window.postMessage", "it needs an open window (tests/window/)"},
    {"updater.check", "it asks the update endpoints over HTTPS (tests/updater_test.cpp)"},
    {"updater.download", "it downloads from the update endpoints (tests/updater_test.cpp)"},
    {"updater.install", "it needs a signed download first (tests/updater_test.cpp)"},
};

TEST_F(ApiResults, EveryAnswerHasTheShapeItsRowDeclares) {
    start(R"({"defaultMode": "window", "enableNativeAPI": true, "applicationId": "org.rows"})");
    app.write("a.txt", "some text");
    app.write("sub/b.txt", "more");
    app.write("icon.png", "\x89PNG fake");
    dialogs->paths = {"/tmp/chosen"};
    // Installed once the runtime has started, which installs its own.
    RecordingSink sink;
    sink.connectedExtensions = {"org.rows.extension"};
    RecordingProgram browser("browser");
    env.set("BROWSER", browser.path());
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);
    env.set("DISPLAY", std::nullopt);
    // Start at login writes where the test says.
    env.set("XDG_CONFIG_HOME", app.str() + "/config");
    env.set("XDG_DATA_HOME", app.str() + "/data");
    env.set("XDG_CONFIG_DIRS", app.str() + "/etc-xdg");
    env.set("XDG_DATA_DIRS", app.str() + "/usr-share");
    TinyHttpServer server;
    std::string dir = app.str();
    auto at = [&](const char* name) { return dir + "/" + name; };
    auto given = [](json data) { return [data](auto&) { return data; }; };
    auto none = given(nullptr);
    auto idOf = [](const char* method, const char* member = nullptr) {
        return [method, member](std::map<std::string, json>& answered) {
            json value = answered[method]["returnValue"];
            return member ? value[member] : value;
        };
    };
    json image = {{"width", 1},
                  {"height", 1},
                  {"bpp", 32},
                  {"bpr", 4},
                  {"redMask", 255},
                  {"greenMask", 65280},
                  {"blueMask", 16711680},
                  {"alphaMask", 4278190080u},
                  {"redShift", 0},
                  {"greenShift", 8},
                  {"blueShift", 16},
                  {"alphaShift", 24},
                  {"data", "AQIDBA=="}};
    std::vector<Step> steps{
        {"app.broadcast", given({{"event", "probe"}})},
        {"app.getConfig", none},
        {"app.getProcessId", none},
        {"app.writeProcessError", given({{"data", ""}})},
        {"app.writeProcessOutput", given({{"data", ""}})},
        {"clipboard.writeText", given({{"data", "text"}})},
        {"clipboard.readText", none},
        {"clipboard.writeHTML", given({{"data", "<b>html</b>"}})},
        {"clipboard.readHTML", none},
        {"clipboard.writeImage", given(image)},
        {"clipboard.getFormat", none},
        {"clipboard.readImage", none},
        {"clipboard.clear", none},
        {"computer.getArch", none},
        {"computer.getCPUInfo", none},
        {"computer.getDisks", none},
        {"computer.getDisplays", none},
        {"computer.getGPUs", none},
        {"computer.getHostname", none},
        {"computer.getKernelInfo", none},
        {"computer.getMachineId", none},
        {"computer.getMemoryInfo", none},
        {"computer.getMousePosition", none},
        {"computer.getNetworkInterfaces", none},
        {"computer.getOSInfo", none},
        {"computer.sendKey", given({{"key", 0}})},
        {"computer.setMouseGrabbing", given({{"grabbing", true}})},
        {"computer.setMousePosition", given({{"x", 1}, {"y", 1}})},
        {"custom.getMethods", none},
        {"debug.log", given({{"message", "probe"}})},
        {"events.broadcast", given({{"event", "probe"}, {"data", {1, 2}}})},
        {"extensions.broadcast", given({{"event", "probe"}})},
        {"extensions.dispatch", given({{"extensionId", "org.rows.extension"}, {"event", "probe"}})},
        {"extensions.getStats", none},
        {"filesystem.writeFile", given({{"path", at("w.txt")}, {"data", "x"}})},
        {"filesystem.appendFile", given({{"path", at("w.txt")}, {"data", "y"}})},
        {"filesystem.writeBinaryFile", given({{"path", at("w.bin")}, {"data", "AAEC"}})},
        {"filesystem.appendBinaryFile", given({{"path", at("w.bin")}, {"data", "AwQ="}})},
        {"filesystem.readFile", given({{"path", at("a.txt")}})},
        {"filesystem.readBinaryFile", given({{"path", at("w.bin")}, {"pos", 1}})},
        {"filesystem.getStats", given({{"path", at("a.txt")}})},
        {"filesystem.access", given({{"path", at("a.txt")}, {"mode", 4}})},
        {"filesystem.chmod", given({{"path", at("w.txt")}, {"mode", 420}})},
        {"filesystem.chown", given({{"path", at("w.txt")}, {"uid", -1}, {"gid", -1}})},
        {"filesystem.getPermissions", given({{"path", at("w.txt")}})},
        {"filesystem.setPermissions",
         given({{"path", at("w.txt")}, {"ownerRead", true}, {"ownerWrite", true}})},
        {"filesystem.createDirectory", given({{"path", at("made/below")}})},
        {"filesystem.readDirectory", given({{"path", dir}, {"recursive", true}})},
        {"filesystem.copy", given({{"source", at("w.txt")}, {"destination", at("c.txt")}})},
        {"filesystem.move", given({{"source", at("c.txt")}, {"destination", at("m.txt")}})},
        {"filesystem.remove", given({{"path", at("m.txt")}})},
        {"filesystem.getAbsolutePath", given({{"path", "x/y"}})},
        {"filesystem.getRelativePath", given({{"path", "/a/b/c"}, {"base", "/a"}})},
        {"filesystem.getPathParts", given({{"path", "/a/b.tar.gz"}})},
        {"filesystem.getJoinedPath", given({{"paths", {dir, "sub", "b.txt"}}})},
        {"filesystem.getNormalizedPath", given({{"path", "/a/b/"}})},
        {"filesystem.getUnnormalizedPath", given({{"path", "/a/b"}})},
        {"filesystem.openFile", given({{"path", at("a.txt")}})},
        {"filesystem.updateOpenedFile",
         [&](auto& answered) {
             return json{{"id", idOf("filesystem.openFile")(answered)}, {"event", "readAll"}};
         }},
        {"filesystem.getOpenedFileInfo",
         [&](auto& answered) {
             return json{{"id", idOf("filesystem.openFile")(answered)}};
         }},
        {"filesystem.getOpenedFiles", none},
        {"filesystem.createWatcher", given({{"path", at("made")}})},
        {"filesystem.getWatchers", none},
        {"filesystem.removeWatcher",
         [&](auto& answered) {
             return json{{"id", idOf("filesystem.createWatcher")(answered)}};
         }},
        {"net.request", given({{"url", server.url()}, {"headers", {{"X-Probe", "1"}}}})},
        {"os.getEnv", given({{"key", "PATH"}})},
        {"os.setEnv", given({{"key", "CORVANE_ROWS_PROBE"}, {"value", "1"}})},
        {"os.getEnvs", none},
        {"os.getLocaleInfo", none},
        {"os.open", given({{"url", "https://example.invalid/"}})},
        {"os.trashItem", given({{"path", at("w.bin")}})},
        {"os.execCommand", given({{"command", "printf ok"}})},
        {"os.spawnProcess", given({{"command", "cat"}})},
        {"os.getSpawnedProcesses", none},
        {"os.updateSpawnedProcess",
         [&](auto& answered) {
             return json{{"id", idOf("os.spawnProcess", "id")(answered)}, {"event", "stdInEnd"}};
         }},
        {"os.showOpenDialog", given({{"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}})},
        {"os.showFolderDialog", none},
        {"os.showSaveDialog", given({{"defaultPath", at("a.txt")}})},
        {"os.showMessageBox", given({{"title", "t"}, {"content", "c"}, {"choice", "YES_NO"}})},
        {"os.showNotification", given({{"title", "t"}, {"content", "c"}})},
        {"os.setTray", given({{"menuItems", {{{"text", "Item"}, {"id", "item"}}}}})},
        {"os.getTheme", none},
        {"os.registerShortcut", given({{"id", "show"}, {"accelerator", "Ctrl+Alt+K"}})},
        {"os.unregisterShortcut", given({{"id", "show"}})},
        {"resources.getFiles", none},
        {"resources.getStats", given({{"path", "/a.txt"}})},
        {"resources.readFile", given({{"path", "/a.txt"}})},
        {"resources.readBinaryFile", given({{"path", "/sub/b.txt"}})},
        {"resources.extractFile", given({{"path", "/a.txt"}, {"destination", at("out/a.txt")}})},
        {"resources.extractDirectory", given({{"path", "/sub"}, {"destination", at("outdir")}})},
        {"server.mount", given({{"path", "/mounted"}, {"target", dir}})},
        {"server.getMounts", none},
        {"server.unmount", given({{"path", "/mounted"}})},
        {"storage.setData", given({{"key", "k"}, {"data", "v"}})},
        {"storage.getData", given({{"key", "k"}})},
        {"storage.getKeys", none},
        {"storage.removeData", given({{"key", "k"}})},
        {"storage.clear", none},
        {"storage.setSecret", given({{"key", "token"}, {"data", "s3cret"}})},
        {"storage.getSecret", given({{"key", "token"}})},
        {"storage.removeSecret", given({{"key", "token"}})},
        {"window.setTitle", given({{"title", "Rows"}})},
        {"window.getTitle", none},
        {"window.maximize", none},
        {"window.isMaximized", none},
        {"window.unmaximize", none},
        {"window.minimize", none},
        {"window.unminimize", none},
        {"window.isMinimized", none},
        {"window.isVisible", none},
        {"window.show", none},
        {"window.hide", none},
        {"window.isFullScreen", none},
        {"window.setFullScreen", none},
        {"window.exitFullScreen", none},
        {"window.focus", none},
        {"window.setIcon", given({{"icon", "/icon.png"}})},
        {"window.setBadge", given({{"count", 3}})},
        {"window.move", given({{"x", 10}, {"y", 20}})},
        {"window.beginDrag", none},
        {"window.center", none},
        {"window.setSize", given({{"width", 300}, {"height", 200}, {"minWidth", 100}})},
        {"window.getSize", none},
        {"window.getPosition", none},
        {"window.setAlwaysOnTop", given({{"onTop", false}})},
        {"window.setBorderless", given({{"borderless", false}})},
        {"window.snapshot", given({{"path", at("shot.png")}})},
        {"window.setMainMenu", given({{{"text", "File"}, {"menuItems", {{{"text", "Quit"}}}}}})},
        {"window.print", none},
        {"window.list", none},
        {"app.getLaunch", none},
        {"app.setAutostart", given({{"enabled", true}})},
        {"app.getAutostart", none},
    };
    // Each standard folder by its name.
    for (const auto& name : router::getMethodMap().at("os.getPath").params[0].type.values) {
        steps.push_back({"os.getPath", given({{"name", name}})});
    }

    std::map<std::string, json> answered;
    std::set<std::string> ran;
    for (const Step& step : steps) {
        const kit::Method& row = router::getMethodMap().at(step.method);
        json data = step.data(answered);
        json answer = callNative(step.method, data);
        EXPECT_EQ(answerMisfit(row, answer), "") << step.method << " " << data.dump();
        answered[step.method] = answer;
        ran.insert(step.method);
    }
    // os.open hands the address to the opener in the background.
    EXPECT_TRUE(browser.waitForArgs());
    for (const auto& [name, row] : router::getMethodMap()) {
        EXPECT_TRUE(ran.count(name) || kNotRun.count(name))
            << name << " is neither run here nor listed with the reason it cannot be";
    }

    // The events sent meanwhile (the child's output and exit come after a while).
    for (auto end = std::chrono::steady_clock::now() + 20s;
         sink.toAppsNamed("spawnedProcess").empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    std::map<std::string, const kit::Event*> catalogue;
    for (const kit::Event& event : kit::eventCatalogue()) {
        catalogue[event.name] = &event;
    }
    std::set<std::string> seen;
    for (const json& sent : sink.sent()) {
        const json& message = sent["message"];
        std::string name = message["event"];
        if (name == "probe") {
            continue;
        }
        ASSERT_EQ(catalogue.count(name), 1u) << name << " is not in the event catalogue";
        seen.insert(name);
        EXPECT_EQ(misfit(catalogue[name]->data, asText(message["data"]), name), "");
    }
    for (const char* name : {"openedFile", "spawnedProcess"}) {
        EXPECT_EQ(seen.count(name), 1u) << name << " was not sent";
    }
}

} // namespace
