#include "window/desktop.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtk/gtk.h>
#include <ostream>
#include <regex>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace desktop {

// A configuration of its own would hide nothing the tests rely on; the defaults bind Alt+F4 to
// closing the focused window.
WindowManager::WindowManager() : program_({"openbox", "--sm-disable"}) {
    // The window manager is running once it has claimed the screen.
    eventually([] {
        return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    });
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
}

bool Pixel::near(int red, int green, int blue, int tolerance) const {
    return std::abs(r - red) <= tolerance && std::abs(g - green) <= tolerance &&
           std::abs(b - blue) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Pixel& pixel) {
    return out << "rgba(" << pixel.r << ", " << pixel.g << ", " << pixel.b << ", " << pixel.a
               << ")";
}

namespace {

Pixel pixelOf(GdkPixbuf* image, int x, int y) {
    const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
    const guchar* at = row + x * gdk_pixbuf_get_n_channels(image);
    Pixel pixel{at[0], at[1], at[2], 255};
    if (gdk_pixbuf_get_has_alpha(image)) {
        pixel.a = at[3];
    }
    return pixel;
}

} // namespace

Pixel screenPixel(int x, int y) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return {};
    }
    GdkPixbuf* image = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!image) {
        return {};
    }
    Pixel pixel = pixelOf(image, 0, 0);
    g_object_unref(image);
    return pixel;
}

void saveScreen(const std::string& path) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                  gdk_window_get_height(root));
    if (image) {
        gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(image);
    }
}

std::optional<Pixel> imagePixel(const std::string& path, int x, int y) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!image) {
        return std::nullopt;
    }
    std::optional<Pixel> pixel;
    if (x < gdk_pixbuf_get_width(image) && y < gdk_pixbuf_get_height(image)) {
        pixel = pixelOf(image, x, y);
    }
    g_object_unref(image);
    return pixel;
}

std::string findWindow(const std::string& title, std::chrono::milliseconds timeout) {
    std::string id;
    eventually(
        [&] {
            std::string found = run("xdotool search --onlyvisible --name '^" + title + "$'");
            id = found.substr(0, found.find('\n'));
            return !id.empty();
        },
        timeout);
    return id;
}

Rect contentArea(const std::string& windowId) {
    std::string info = run("xwininfo -id " + windowId);
    auto number = [&](const char* label) {
        std::smatch match;
        std::regex pattern(std::string(label) + R"(:\s+(-?\d+))");
        return std::regex_search(info, match, pattern) ? std::stoi(match[1]) : 0;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height")};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

namespace {

struct DragSource {
    std::vector<std::string> uris;
    bool ended = false;
};

void provideUris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                 gpointer source) {
    std::vector<gchar*> list;
    for (auto& uri : static_cast<DragSource*>(source)->uris) {
        list.push_back(uri.data());
    }
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void dragEnded(GtkWidget*, GdkDragContext*, gpointer source) {
    static_cast<DragSource*>(source)->ended = true;
}

} // namespace

std::vector<pid_t> webProcesses(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = testing_support::readAll(entry.path() / "stat");
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::string command = stat.substr(open + 1, close - open - 1);
        int ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid == parent && command.rfind("WebKitWebProces", 0) == 0) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

bool dragUris(const std::vector<std::string>& uris, int x, int y) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    DragSource source{uris};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1100, 600);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    static GtkTargetEntry uriList{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(provideUris), &source);
    g_signal_connect(area, "drag-end", G_CALLBACK(dragEnded), &source);
    gtk_widget_show_all(window);

    auto spin = [](const std::function<bool()>& until, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!until() && std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
        return until();
    };
    std::string id;
    spin([&] { return !(id = findWindow("Drag source", 0ms)).empty(); }, 10s);
    Rect from = contentArea(id);
    // The pointer moves in steps, as a hand would, while this thread keeps the source's loop
    // turning.
    std::atomic<bool> moved{false};
    std::thread hand([&] {
        run("xdotool mousemove --sync " + std::to_string(from.x + 60) + " " +
            std::to_string(from.y + 60) + " mousedown 1");
        for (int step = 1; step <= 10; ++step) {
            int px = from.x + 60 + (x - from.x - 60) * step / 10;
            int py = from.y + 60 + (y - from.y - 60) * step / 10;
            run("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py));
            std::this_thread::sleep_for(40ms);
        }
        std::this_thread::sleep_for(100ms);
        run("xdotool mouseup 1");
        moved = true;
    });
    spin([&] { return moved && source.ended; }, 15s);
    hand.join();
    gtk_widget_destroy(window);
    spin([] { return false; }, 100ms);
    return source.ended;
}

WindowApp::WindowApp(json config, const std::vector<std::pair<std::string, std::string>>& files,
                     const std::vector<std::string>& extraArgs,
                     const std::vector<std::string>& extraEnv) {
    config.emplace("exportAuthInfo", true);
    config.emplace("tokenSecurity", "none");
    dir_.write("corvane.config.json", config.dump());
    for (const auto& [name, content] : files) {
        dir_.write(name, content);
    }
    std::vector<std::string> args{"--path=" + dir_.str(), "--res-mode=directory"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<testing_support::RuntimeProcess>(dir_.str(), args, extraEnv);
}

WindowApp::~WindowApp() {
    calls_.close();
    events_.close();
    process_->signal(SIGTERM);
    process_->waitExit(10s);
}

bool WindowApp::connect() {
    std::string infoPath = dir_.str() + "/.tmp/auth_info.json";
    json info;
    bool ready = eventually(
        [&] {
            info = json::parse(testing_support::readAll(infoPath), nullptr, false);
            return info.is_object() && info.contains("cvToken");
        },
        20s);
    if (!ready) {
        return false;
    }
    std::string uri = "ws://127.0.0.1:" + std::to_string(info["cvPort"].get<int>()) +
                      "/?connectToken=" + info["cvConnectToken"].get<std::string>();
    token_ = info["cvToken"].get<std::string>();
    return events_.connect(uri) && calls_.connect(uri);
}

json WindowApp::call(const std::string& method, const json& data) {
    std::string id = "c" + std::to_string(nextId_++);
    calls_.send(
        json{{"id", id}, {"method", method}, {"accessToken", token_}, {"data", data}}.dump());
    auto reply = calls_.nextMatching([&](const json& m) { return m.value("id", "") == id; }, 20s);
    return reply ? reply->json()["data"] : json("no reply");
}

std::optional<json> WindowApp::event(const std::string& name, std::chrono::milliseconds timeout) {
    return events_.nextEvent(name, timeout);
}

std::optional<json> WindowApp::eventWhere(const std::function<bool(const json&)>& wanted,
                                          std::chrono::milliseconds timeout) {
    auto message = events_.nextMatching(
        [&](const json& m) { return m.contains("event") && wanted(m); }, timeout);
    return message ? std::optional<json>(message->json()) : std::nullopt;
}

size_t WindowApp::countOutput(const std::string& text) const {
    std::string out = process_->out();
    size_t count = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace desktop
