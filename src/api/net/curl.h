#pragma once

// The HTTP client library behind net.request, reached through this table only. It is loaded on
// the first request rather than linked: with the TLS, HTTP/2 and compression libraries it pulls
// in, loading it would cost every start of the runtime, most of which never make a request.
#include <curl/curl.h>
#include <string>

namespace net {

struct CurlLibrary {
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_reset) easyReset;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_strerror) easyStrerror;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
    // From the TLS library under it (OpenSSL); nullptr when it is another one.
    const char* (*verifyErrorText)(long number); // X509_verify_cert_error_string
    const char* (*defaultCertFile)();            // X509_get_default_cert_file
    const char* (*defaultCertDir)();             // X509_get_default_cert_dir
    const char* (*defaultCertFileVariable)();    // X509_get_default_cert_file_env
    const char* (*defaultCertDirVariable)();     // X509_get_default_cert_dir_env
};

// Any thread. Loads and initialises the library on the first call; nullptr, with the reason in
// `why`, when it cannot be loaded (then every later call answers the same).
const CurlLibrary* curlLibrary(std::string& why);

} // namespace net
