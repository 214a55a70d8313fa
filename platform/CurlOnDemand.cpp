// libcurl loaded when the first request is made, for the command-line executable: converting
// local files then never loads libcurl and the TLS, LDAP, SSH and Kerberos libraries it pulls
// in, which cost more to load and relocate than a small page takes to convert.
//
// The executable links this file instead of libcurl. Each libcurl function that the project
// calls is defined here under its own name and forwards to the library's, resolved by dlopen
// and dlsym on first use. When the library cannot be loaded, every function fails the way
// libcurl reports a failure (a null handle, an error code), so a request fails with a message
// and nothing is called through a null pointer.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include "platform/LibraryOnDemand.h"

namespace {

// The soname of the libcurl ABI that curl/curl.h describes.
constexpr const char* kLibrary = "libcurl.so.4";

struct Api {
    bool loaded = false;
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_pause)(CURL*, int);
    const char* (*easy_strerror)(CURLcode);
    CURLHcode (*easy_header)(CURL*, const char*, size_t, unsigned int, int, curl_header**);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    time_t (*getdate)(const char*, const time_t*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
};

using platform::ondemand::bind;

const Api& api() {
    return platform::ondemand::loadOnce<Api>(kLibrary, [](void* library, Api& a) {
        return bind(library, a.global_init, "curl_global_init") && bind(library, a.easy_init, "curl_easy_init") &&
               bind(library, a.easy_cleanup, "curl_easy_cleanup") && bind(library, a.easy_setopt, "curl_easy_setopt") &&
               bind(library, a.easy_getinfo, "curl_easy_getinfo") && bind(library, a.easy_perform, "curl_easy_perform") &&
               bind(library, a.easy_pause, "curl_easy_pause") && bind(library, a.easy_strerror, "curl_easy_strerror") &&
               bind(library, a.easy_header, "curl_easy_header") && bind(library, a.slist_append, "curl_slist_append") &&
               bind(library, a.slist_free_all, "curl_slist_free_all") && bind(library, a.getdate, "curl_getdate") &&
               bind(library, a.multi_init, "curl_multi_init") && bind(library, a.multi_cleanup, "curl_multi_cleanup") &&
               bind(library, a.multi_setopt, "curl_multi_setopt") &&
               bind(library, a.multi_add_handle, "curl_multi_add_handle") &&
               bind(library, a.multi_remove_handle, "curl_multi_remove_handle") &&
               bind(library, a.multi_perform, "curl_multi_perform") && bind(library, a.multi_poll, "curl_multi_poll") &&
               bind(library, a.multi_wakeup, "curl_multi_wakeup") && bind(library, a.multi_info_read, "curl_multi_info_read");
    });
}

// The one argument after the option of curl_easy_setopt and curl_multi_setopt, passed on with
// the type its option number says (as libcurl itself reads it).
enum class ArgumentKind { Long, Pointer, Offset };

ArgumentKind kindOfOption(int option) {
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return ArgumentKind::Offset;
    if (option >= CURLOPTTYPE_OBJECTPOINT) return ArgumentKind::Pointer;
    return ArgumentKind::Long;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return api().loaded ? api().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return api().loaded ? api().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
    if (api().loaded) api().easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!api().loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    switch (kindOfOption(option)) {
        case ArgumentKind::Long:
            result = api().easy_setopt(handle, option, va_arg(args, long));
            break;
        case ArgumentKind::Offset:
            result = api().easy_setopt(handle, option, va_arg(args, curl_off_t));
            break;
        case ArgumentKind::Pointer:
        default:
            result = api().easy_setopt(handle, option, va_arg(args, void*));
            break;
    }
    va_end(args);
    return result;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!api().loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return api().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) { return api().loaded ? api().easy_perform(handle) : CURLE_FAILED_INIT; }

CURLcode curl_easy_pause(CURL* handle, int bitmask) { return api().loaded ? api().easy_pause(handle, bitmask) : CURLE_FAILED_INIT; }

const char* curl_easy_strerror(CURLcode code) {
    return api().loaded ? api().easy_strerror(code) : "the libcurl library (libcurl.so.4) could not be loaded";
}

CURLHcode curl_easy_header(CURL* handle, const char* name, size_t index, unsigned int origin, int request, curl_header** hout) {
    return api().loaded ? api().easy_header(handle, name, index, origin, request, hout) : CURLHE_NOT_BUILT_IN;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) { return api().loaded ? api().slist_append(list, text) : nullptr; }

void curl_slist_free_all(curl_slist* list) {
    if (api().loaded) api().slist_free_all(list);
}

time_t curl_getdate(const char* text, const time_t* unused) { return api().loaded ? api().getdate(text, unused) : -1; }

CURLM* curl_multi_init() { return api().loaded ? api().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) { return api().loaded ? api().multi_cleanup(multi) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    if (!api().loaded) return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    CURLMcode result;
    switch (kindOfOption(option)) {
        case ArgumentKind::Long:
            result = api().multi_setopt(multi, option, va_arg(args, long));
            break;
        case ArgumentKind::Offset:
            result = api().multi_setopt(multi, option, va_arg(args, curl_off_t));
            break;
        case ArgumentKind::Pointer:
        default:
            result = api().multi_setopt(multi, option, va_arg(args, void*));
            break;
    }
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return api().loaded ? api().multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return api().loaded ? api().multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) { return api().loaded ? api().multi_perform(multi, running) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
    return api().loaded ? api().multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return api().loaded ? api().multi_wakeup(multi) : CURLM_BAD_HANDLE; }

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return api().loaded ? api().multi_info_read(multi, left) : nullptr; }

}  // extern "C"
