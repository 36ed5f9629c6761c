#include "server/corserver.h"

#include "api/app/app.h"
#include "api/debug/debug.h"
#include "api/events/events.h"
#include "api/extensions/extensions.h"
#include "auth/authbasic.h"
#include "errors.h"
#include "helpers.h"
#include "server/http_response.h"
#include "server/router.h"
#include "settings.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

using json = nlohmann::json;

namespace corserver {

// The library's plain (no TLS) server configuration with the response type that copies a body
// once, straight into the bytes that are sent.
struct ServerConfig : websocketpp::config::asio {
    using type = ServerConfig;
    using base = websocketpp::config::asio;
    using response_type = HttpResponse;
    struct transport_config : base::transport_config {
        using response_type = type::response_type;
    };
    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};

using Server = websocketpp::server<ServerConfig>;
using Handle = websocketpp::connection_hdl;
using Opcode = websocketpp::frame::opcode::value;

void handleMessage(Handle handle, Server::message_ptr message);

namespace {

// Browser and chrome modes end this long after the last page has left; tests shorten it.
std::atomic<std::chrono::milliseconds::rep> idleExitDelayMs{10000};
std::function<void()> idleExitAction;
// The library would end an HTTP exchange 5 seconds after the connection opened, response write
// included, cutting a large file off on a slow link. A response gets this long plus the time
// its body takes at the slowest rate still served, then its socket is shut.
constexpr std::chrono::seconds kHttpResponseBase(10);
constexpr uint64_t kHttpSlowestBytesPerSecond = 64 * 1024;
// Deeper JSON is refused like unparsable JSON: copying and serialising a value recurses once per
// level, and a message of a few megabytes of "[" would overflow the server thread's stack.
constexpr int kMaxNestingDepth = 1000;

// The registries change on the server thread (open, close, first message) while senders on any
// thread walk them; one lock guards all three. They live on the heap and are never freed, so a
// sender that runs while the process exits never meets a destroyed table.
struct Registry {
    std::mutex lock;
    std::set<Handle, std::owner_less<Handle>> appConnections;
    std::map<std::string, Handle> extConnections;
    std::map<Handle, Opcode, std::owner_less<Handle>> wsMode;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

// Created by init and never freed (tests replace it through __reset only).
Server* server = nullptr;
std::atomic<bool> initialized{false};
std::atomic<bool> listening{false};
std::atomic<bool> loopRunning{false};
std::atomic<std::thread::id> serverThread{};
std::atomic<bool> applyConfigHeaders{false};
std::atomic<int> boundPort{0};
std::shared_future<void> loopEnded;

bool containsParam(const std::string& resource, const std::string& marker) {
    // The whole-text match of ".*marker.*": "." stops at line breaks.
    return resource.find(marker) != std::string::npos &&
           resource.find_first_of("\r\n") == std::string::npos;
}

bool isParamCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool nestingExceeds(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Server::connection_ptr connectionOf(Handle handle) {
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    return error ? nullptr : connection;
}

void sendAll(const std::vector<std::pair<Handle, Opcode>>& targets, const json& message) {
    if (targets.empty()) {
        return;
    }
    std::string payload = helpers::jsonToString(message);
    for (const auto& [handle, opcode] : targets) {
        // A connection that is closing refuses the message; its close handler removes it from
        // the registries, so the failure needs no answer here.
        if (auto connection = connectionOf(handle)) {
            connection->send(payload, opcode);
        }
    }
}

Opcode opcodeOf(const Registry& state, const Handle& handle) {
    auto mode = state.wsMode.find(handle);
    return mode == state.wsMode.end() ? websocketpp::frame::opcode::text : mode->second;
}

void setNoDelay(Handle handle) {
    if (auto connection = connectionOf(handle)) {
        // WebSocket++ leaves Nagle's algorithm on, which holds small replies back for up to
        // 40 ms while the peer delays its acknowledgement.
        asio::error_code ignored;
        connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    }
}

void __exitProcessIfIdle() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(idleExitDelayMs.load()));
        bool idle = false;
        {
            Registry& state = registry();
            std::lock_guard<std::mutex> guard(state.lock);
            idle = state.appConnections.empty();
        }
        if (idle) {
            if (idleExitAction) {
                idleExitAction();
            } else {
                app::exit(0);
            }
        }
    }).detach();
}

std::string navigationUrl(int port) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    json url = settings::getOptionForCurrentMode("url");
    if (!url.is_string()) {
        return base;
    }
    const auto& text = url.get_ref<const std::string&>();
    return !text.empty() && text.front() == '/' ? base + text : text;
}

void warnAboutConfigHeaders() {
    json headers = settings::getOptionForCurrentMode("serverHeaders");
    if (!headers.is_object()) {
        return;
    }
    for (const auto& [name, value] : headers.items()) {
        if (!value.is_string()) {
            debug::log(debug::WARNING,
                       "serverHeaders." + name + " is not a string; the header is not sent.");
        }
    }
}

void __applyConfigHeaders(const Server::connection_ptr& connection) {
    json headers = settings::getOptionForCurrentMode("serverHeaders");
    if (!headers.is_object()) {
        return;
    }
    for (const auto& [name, value] : headers.items()) {
        if (value.is_string()) {
            connection->replace_header(name, value.get<std::string>());
        }
    }
}

bool handleValidate(Handle handle) {
    auto connection = connectionOf(handle);
    if (!connection) {
        return false;
    }
    auto uri = connection->get_uri();
    const std::string& host = uri->get_host();
    const std::string& resource = uri->get_resource();
    bool admitted =
        (settings::getMode() == settings::cloud || host == "localhost" || host == "127.0.0.1") &&
        __hasConnectToken(resource) &&
        authbasic::verifyConnectToken(__getConnectTokenFromUrl(resource)) &&
        (!__isExtensionEndpoint(resource) ||
         extensions::isLoaded(__getExtensionIdFromUrl(resource)));
    if (!admitted) {
        connection->set_status(websocketpp::http::status_code::forbidden);
    }
    return admitted;
}

void handleConnect(Handle handle) {
    auto connection = connectionOf(handle);
    if (!connection) {
        return;
    }
    const std::string& resource = connection->get_resource();
    bool extension = __isExtensionEndpoint(resource);
    std::string id = extension ? __getExtensionIdFromUrl(resource) : "";
    size_t apps = 0;
    size_t total = 0;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        if (extension) {
            state.extConnections[id] = handle;
        } else {
            state.appConnections.insert(handle);
        }
        apps = state.appConnections.size();
        total = apps + state.extConnections.size();
    }
    if (extension) {
        events::dispatch("extClientConnect", id);
    } else {
        events::dispatch("appClientConnect", apps);
    }
    events::dispatch("clientConnect", total);
}

void handleDisconnect(Handle handle) {
    auto connection = connectionOf(handle);
    if (!connection) {
        return;
    }
    const std::string& resource = connection->get_resource();
    bool extension = __isExtensionEndpoint(resource);
    std::string id = extension ? __getExtensionIdFromUrl(resource) : "";
    size_t apps = 0;
    size_t total = 0;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        state.wsMode.erase(handle);
        if (extension) {
            state.extConnections.erase(id);
        } else {
            state.appConnections.erase(handle);
        }
        apps = state.appConnections.size();
        total = apps + state.extConnections.size();
    }
    if (extension) {
        events::dispatch("extClientDisconnect", id);
    } else {
        auto mode = settings::getMode();
        if (mode == settings::browser || mode == settings::chrome) {
            __exitProcessIfIdle();
        }
        events::dispatch("appClientDisconnect", apps);
    }
    events::dispatch("clientDisconnect", total);
}

void answerHTTP(const Server::connection_ptr& connection) {
    // Outside cloud mode only this machine's own names are served, so a page from elsewhere
    // cannot reach the application's files by pointing a name of its own at 127.0.0.1.
    if (settings::getMode() != settings::cloud &&
        !__isLoopbackHost(connection->get_request_header("Host"), boundPort)) {
        connection->set_status(websocketpp::http::status_code::forbidden);
        return;
    }
    // A target that does not start with "/" ("-x/y", "*") would be joined to the document root
    // or the application directory as a sibling name.
    if (connection->get_resource().empty() || connection->get_resource()[0] != '/') {
        connection->set_status(websocketpp::http::status_code::bad_request);
        return;
    }
    std::string resource = getDocumentRoot() + connection->get_resource();
    fs::FileReaderOptions window =
        __getFileReaderOptionsFromHeaders(connection->get_request_header("Range"));
    router::Response response;
    // The HTTP side's one boundary: a failure inside the asset server answers this request
    // instead of ending the server thread.
    try {
        std::string site = connection->get_request_header("Sec-Fetch-Site");
        response = router::serve(resource, window,
                                 !site.empty() && site != "same-origin" && site != "none");
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, "Serving " + resource + " failed: " + error.what());
        response = router::Response{500, "text/plain", "", {}, {}};
    }

    connection->set_status(static_cast<websocketpp::http::status_code::value>(response.status));
    // The connection's response is not a const object; get_response() only hands out a const
    // view, and set_body would copy what may be megabytes.
    const_cast<HttpResponse&>(connection->get_response())
        .setBody(std::move(response.data), std::move(response.file));
    connection->replace_header("Content-Type", response.contentType);
    for (const auto& [name, value] : response.headers) {
        connection->replace_header(name, value);
    }
    if (applyConfigHeaders) {
        __applyConfigHeaders(connection);
    }
}

void handleHTTP(Handle handle) {
    auto connection = connectionOf(handle);
    if (!connection) {
        return;
    }
    answerHTTP(connection);
    // WebSocket++ closes the connection after every plain HTTP response, and a client must be
    // told so, or it sends its next request into a closed socket. Set last: it is framing, not
    // content, and a configured header must not contradict it.
    connection->replace_header("Connection", "close");

    uint64_t bytes = 0;
    const std::string& length = connection->get_response().get_header("Content-Length");
    std::from_chars(length.data(), length.data() + length.size(), bytes);
    auto deadline = kHttpResponseBase + std::chrono::seconds(bytes / kHttpSlowestBytesPerSecond);
    // Deferring stops the library's own timer; the response is then sent at once. The timer
    // holds only a weak reference, so a finished connection is not kept alive until it fires.
    connection->defer_http_response();
    auto timer = std::make_shared<asio::steady_timer>(server->get_io_service(), deadline);
    std::weak_ptr<Server::connection_type> weak = connection;
    timer->async_wait([timer, weak](const asio::error_code& error) {
        if (auto stalled = weak.lock(); stalled && !error) {
            asio::error_code ignored;
            stalled->get_raw_socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        }
    });
    websocketpp::lib::error_code ignored;
    connection->send_http_response(ignored);
}

// The events module sends through the server.
struct ServerSink : events::Sink {
    void toApps(const json& message) override { broadcastToAllApps(message); }
    void toExtensions(const json& message) override { broadcastToAllExtensions(message); }
    bool toExtension(const std::string& id, const json& message) override {
        return sendToExtension(id, message);
    }
    std::vector<std::string> connectedExtensions() override { return getConnectedExtensions(); }
};
ServerSink& serverSink = *new ServerSink();

} // namespace

void handleMessage(Handle handle, Server::message_ptr message) {
    auto connection = connectionOf(handle);
    if (!connection) {
        return;
    }
    Opcode opcode = websocketpp::frame::opcode::text;
    if (__isExtensionEndpoint(connection->get_resource())) {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        opcode = state.wsMode.emplace(handle, message->get_opcode()).first->second;
    }

    const std::string& payload = message->get_payload();
    // Every level takes at least one character, so short messages cannot nest too deep.
    json request = payload.size() > kMaxNestingDepth && nestingExceeds(payload, kMaxNestingDepth)
                       ? json(json::value_t::discarded)
                       : json::parse(payload, nullptr, false);
    // The request's strings are moved out of the parsed message, not copied.
    auto text = [&](const char* key) -> std::string* {
        auto member = request.find(key);
        return member != request.end() && member->is_string() ? &member->get_ref<std::string&>()
                                                              : nullptr;
    };
    std::string* id = request.is_object() ? text("id") : nullptr;
    std::string* method = request.is_object() ? text("method") : nullptr;
    std::string* token = request.is_object() ? text("accessToken") : nullptr;
    if (!id || !method || !token) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBPARS, ""));
        return;
    }
    router::NativeMessage call{std::move(*id), std::move(*method), std::move(*token), nullptr};
    auto data = request.find("data");
    if (data != request.end()) {
        call.data = std::move(*data);
    }

    router::NativeMessage reply = router::executeNativeMethod(call);
    // {"data":...,"id":...,"method":...}: the keys in order, written without building an object.
    std::string answer = "{\"data\":";
    answer += helpers::jsonToString(reply.data);
    answer += ",\"id\":";
    answer += helpers::jsonToString(json(std::move(reply.id)));
    answer += ",\"method\":";
    answer += helpers::jsonToString(json(std::move(reply.method)));
    answer += '}';
    if (connection->send(answer, opcode)) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBSEND, ""));
    }
}

std::string init() {
    int port = settings::getOptionOr<int>("port", 0);
    if (port < 0 || port > 65535) {
        throw Error("The port " + std::to_string(port) + " does not exist");
    }
    auto endpoint = std::make_unique<Server>();
    endpoint->set_validate_handler(&handleValidate);
    endpoint->set_open_handler(&handleConnect);
    endpoint->set_close_handler(&handleDisconnect);
    endpoint->set_message_handler(&handleMessage);
    endpoint->set_http_handler(&handleHTTP);
    endpoint->set_tcp_post_init_handler(&setNoDelay);
    endpoint->clear_access_channels(websocketpp::log::alevel::all);
    endpoint->clear_error_channels(websocketpp::log::elevel::all);
    endpoint->init_asio();
    endpoint->set_reuse_addr(true);
    endpoint->set_max_message_size(kMaxMessageSize);

    const char* address = settings::getMode() == settings::cloud ? "0.0.0.0" : "127.0.0.1";
    try {
        endpoint->listen(
            asio::ip::tcp::endpoint(asio::ip::make_address(address), static_cast<uint16_t>(port)));
        endpoint->start_accept();
    } catch (const websocketpp::exception& error) {
        throw Error(error.what());
    }

    asio::error_code error;
    int bound = endpoint->get_local_endpoint(error).port();
    if (bound != port) {
        settings::setPort(bound);
    }
    server = endpoint.release();
    events::setSink(&serverSink);
    boundPort = bound;
    listening = true;
    initialized = true;
    if (!settings::getOptionForCurrentMode("serverHeaders").is_null()) {
        applyConfigHeaders = true;
        warnAboutConfigHeaders();
    }
    return navigationUrl(bound);
}

void startAsync() {
    auto ended = std::make_shared<std::promise<void>>();
    loopEnded = ended->get_future().share();
    loopRunning = true;
    std::thread loop([ended] {
        server->run();
        ended->set_value();
    });
    serverThread = loop.get_id();
    loop.detach();
}

void stop() {
    if (!listening.exchange(false)) {
        throw Error("The server is not listening");
    }
    auto stopNow = [] {
        websocketpp::lib::error_code ignored;
        server->stop_listening(ignored);
    };
    // The acceptor belongs to the server thread; others hand the work over instead of waiting,
    // because the server thread may itself be waiting for the main thread.
    if (!loopRunning || std::this_thread::get_id() == serverThread.load()) {
        stopNow();
    } else {
        asio::post(server->get_io_service(), stopNow);
    }
}

bool isInitialized() {
    return initialized;
}

void broadcast(const json& message) {
    broadcastToAllApps(message);
    broadcastToAllExtensions(message);
}

void broadcastToAllApps(const json& message) {
    std::vector<std::pair<Handle, Opcode>> targets;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        for (const auto& handle : state.appConnections) {
            targets.emplace_back(handle, websocketpp::frame::opcode::text);
        }
    }
    sendAll(targets, message);
}

void broadcastToAllExtensions(const json& message) {
    std::vector<std::pair<Handle, Opcode>> targets;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        for (const auto& [id, handle] : state.extConnections) {
            targets.emplace_back(handle, opcodeOf(state, handle));
        }
    }
    sendAll(targets, message);
}

bool sendToExtension(const std::string& id, const json& message) {
    std::vector<std::pair<Handle, Opcode>> targets;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        auto entry = state.extConnections.find(id);
        if (entry == state.extConnections.end()) {
            return false;
        }
        targets.emplace_back(entry->second, opcodeOf(state, entry->second));
    }
    sendAll(targets, message);
    return true;
}

std::vector<std::string> getConnectedExtensions() {
    Registry& state = registry();
    std::lock_guard<std::mutex> guard(state.lock);
    std::vector<std::string> ids;
    for (const auto& entry : state.extConnections) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::string getDocumentRoot() {
    std::string root = settings::getOptionOr<std::string>("documentRoot", "");
    return helpers::normalizePath(root);
}

bool __isExtensionEndpoint(const std::string& resource) {
    return containsParam(resource, "extensionId=");
}

bool __hasConnectToken(const std::string& resource) {
    return containsParam(resource, "connectToken=");
}

std::string __getParamValueFromUrl(const std::string& resource, const std::string& name) {
    std::string marker = name + "=";
    for (size_t at = resource.find(marker); at != std::string::npos;
         at = resource.find(marker, at + 1)) {
        size_t begin = at + marker.size();
        size_t end = begin;
        while (end < resource.size() && isParamCharacter(resource[end])) {
            ++end;
        }
        if (end > begin) {
            return resource.substr(begin, end - begin);
        }
    }
    return "";
}

std::string __getExtensionIdFromUrl(const std::string& resource) {
    return __getParamValueFromUrl(resource, "extensionId");
}

std::string __getConnectTokenFromUrl(const std::string& resource) {
    return __getParamValueFromUrl(resource, "connectToken");
}

fs::FileReaderOptions __getFileReaderOptionsFromHeaders(const std::string& range) {
    const std::string prefix = "bytes=";
    if (range.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    auto digitsFrom = [&](size_t at) {
        size_t end = at;
        while (end < range.size() && range[end] >= '0' && range[end] <= '9') {
            ++end;
        }
        return end;
    };
    // A number beyond 64 bits cannot name a byte of any file: the header is ignored.
    auto number = [&](size_t begin, size_t end, int64_t& value) {
        auto result = std::from_chars(range.data() + begin, range.data() + end, value);
        return result.ec == std::errc() && result.ptr == range.data() + end;
    };
    size_t firstBegin = prefix.size();
    size_t firstEnd = digitsFrom(firstBegin);
    if (firstEnd == firstBegin || firstEnd >= range.size() || range[firstEnd] != '-') {
        return {};
    }
    size_t lastBegin = firstEnd + 1;
    size_t lastEnd = digitsFrom(lastBegin);
    if (lastEnd != range.size()) {
        return {};
    }
    fs::FileReaderOptions window;
    if (!number(firstBegin, firstEnd, window.pos)) {
        return {};
    }
    if (lastEnd > lastBegin) {
        int64_t last = 0;
        if (!number(lastBegin, lastEnd, last)) {
            return {};
        }
        // last - pos + 1 would overflow only for a window reaching the 64-bit limit, which
        // means "to the end" for every real file.
        if (last >= window.pos && last - window.pos < INT64_MAX) {
            window.size = last - window.pos + 1;
        }
    }
    return window;
}

bool __isLoopbackHost(const std::string& host, int port) {
    std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"}) {
        if (host == name || host == name + suffix) {
            return true;
        }
    }
    return false;
}

void __reset() {
    if (server && loopRunning) {
        asio::post(server->get_io_service(), [] { server->stop(); });
        loopEnded.wait();
    }
    // Destroying the endpoint closes the sockets of every connection it still held.
    delete server;
    server = nullptr;
    Registry& state = registry();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.appConnections.clear();
        state.extConnections.clear();
        state.wsMode.clear();
    }
    initialized = false;
    listening = false;
    loopRunning = false;
    serverThread = std::thread::id();
    applyConfigHeaders = false;
    boundPort = 0;
    events::setSink(nullptr);
}

void __setIdleExit(std::chrono::milliseconds delay, std::function<void()> action) {
    idleExitDelayMs = delay.count();
    idleExitAction = std::move(action);
}

} // namespace corserver
