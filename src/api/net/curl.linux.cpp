/*
 * Opens the client library at run time, fills the function table by symbol name and hands out one
 * table for the whole process. curlLibrary keeps the result of load, good or bad. load opens the
 * library, looks up the required symbols, then the optional ones, and starts the library last; a
 * failure on the way returns early with the reason set and usable still false.
 */
#include "api/net/curl.h"

#include <dlfcn.h>
#include <mutex>

namespace net {
namespace {

// The soname of Debian's libcurl4, the OpenSSL build.
constexpr const char* kLibrary = "libcurl.so.4";

// The cast takes its type from the field passed in, so name must be the function with that
// signature; nothing checks it. missing keeps the first name not found: with curl_easy_reset and
// curl_slist_append both absent, it holds curl_easy_reset.
template <typename Function>
bool find(void* library, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && missing.empty()) {
        missing = name;
    }
    return function != nullptr;
}

struct Loaded {
    CurlLibrary functions{};
    std::string why;
    bool usable = false;
};

Loaded load() {
    Loaded loaded;
    // Never unloaded: handles and connections kept between requests live in it.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        loaded.why = std::string("the HTTP client library could not be loaded: ") +
                     (error ? error : kLibrary);
        return loaded;
    }
    CurlLibrary& f = loaded.functions;
    std::string missing;
    decltype(&curl_global_init) globalInit = nullptr;
    find(library, "curl_global_init", globalInit, missing);
    find(library, "curl_easy_init", f.easyInit, missing);
    find(library, "curl_easy_cleanup", f.easyCleanup, missing);
    find(library, "curl_easy_reset", f.easyReset, missing);
    find(library, "curl_easy_setopt", f.easySetopt, missing);
    find(library, "curl_easy_perform", f.easyPerform, missing);
    find(library, "curl_easy_getinfo", f.easyGetinfo, missing);
    find(library, "curl_easy_strerror", f.easyStrerror, missing);
    find(library, "curl_slist_append", f.slistAppend, missing);
    find(library, "curl_slist_free_all", f.slistFreeAll, missing);
    if (!missing.empty()) {
        loaded.why = std::string(kLibrary) + " lacks " + missing;
        return loaded;
    }
    // Found through the client library's own dependencies; optional.
    std::string optional;
    // Collected apart from missing, so an absent name here leaves a null pointer for callers to
    // test and does not fail the load.
    find(library, "X509_verify_cert_error_string", f.verifyErrorText, optional);
    find(library, "X509_get_default_cert_file", f.defaultCertFile, optional);
    find(library, "X509_get_default_cert_dir", f.defaultCertDir, optional);
    find(library, "X509_get_default_cert_file_env", f.defaultCertFileVariable, optional);
    find(library, "X509_get_default_cert_dir_env", f.defaultCertDirVariable, optional);

    // Has to succeed before the table is handed out, since handles are made only after the global
    // start.
    CURLcode started = globalInit(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK) {
        loaded.why =
            std::string("the HTTP client library did not start: ") + f.easyStrerror(started);
        return loaded;
    }
    loaded.usable = true;
    return loaded;
}

} // namespace

const CurlLibrary* curlLibrary(std::string& why) {
    // One thread runs this initialiser while others wait, so simultaneous first requests share a
    // single load and global start.
    static const Loaded loaded = load();
    if (!loaded.usable) {
        why = loaded.why;
        return nullptr;
    }
    return &loaded.functions;
}

} // namespace net
