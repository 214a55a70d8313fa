#include "converter/PageLoader.h"

#include "platform/Url.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace converter {
namespace {

std::string tooLargeMessage(std::size_t limit) {
    return "the response is larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return out;
}


// ---- local files ----

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

FetchResult readLocalFile(const platform::Url& url, const FetchOptions& options) {
    FetchResult r;
    auto path = url.filePath();
    if (!path || path->empty()) {
        r.error = "the file address names no local path";
        return r;
    }
    auto fail = [&](int err) {
        r.error = "cannot read the file " + *path + ": " + std::strerror(err);
        return r;
    };
    FileDescriptor f;
    f.fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > options.maxBodyBytes) {
        r.error = tooLargeMessage(options.maxBodyBytes);
        return r;
    }
    std::string body;
    if (S_ISREG(st.st_mode)) body.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        if (body.size() + static_cast<std::size_t>(n) > options.maxBodyBytes) {
            r.error = tooLargeMessage(options.maxBodyBytes);
            return r;
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    r.body = std::move(body);
    r.mimeType = mimeTypeForPathExtension(platform::path::pathExtension(*path));
    r.finalUrl = url.absoluteString();
    r.status = 200;
    return r;
}

// ---- HTTP through libcurl ----

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

// Loopback never goes through a proxy; the user's own exceptions still apply.
std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* var : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(var); v && *v) {
            list += ",";
            list += v;
            break;
        }
    }
    return list;
}

FetchResult fetchOverHttp(const platform::Url& url, std::string_view userAgent, const FetchOptions& options) {
    initialiseCurlOnce();
    FetchResult r;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        r.error = "cannot set up the request";
        return r;
    }
    CURL* c = curl.get();
    Sink sink;
    sink.limit = options.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {0};

    std::string agent(userAgent);
    for (char& ch : agent) {
        if (ch == '\r' || ch == '\n') ch = ' ';
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
    addHeader("Cache-Control: no-cache");
    addHeader("Pragma: no-cache");
    // "Name;" is how an empty header value is sent.
    addHeader(agent.empty() ? std::string("User-Agent;") : "User-Agent: " + agent);

    const long timeoutMs = static_cast<long>(options.timeout.count());
    const long idleSeconds = std::max<long>(1, (timeoutMs + 999) / 1000);
    const std::string noProxy = noProxyList();

    curl_easy_setopt(c, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl can decode
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // The time-out is one of inactivity: less than a byte a second for that long ends it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.maxDuration.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) r.error = tooLargeMessage(options.maxBodyBytes);
        else if (code == CURLE_OPERATION_TIMEDOUT) r.error = "the request timed out";
        else r.error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
        if (code == CURLE_OPERATION_TIMEDOUT && errorText[0]) r.error += std::string(" (") + errorText + ")";
        return r;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    char* contentType = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);  // NULL when the header was missing

    r.body = std::move(sink.body);
    r.status = status;
    r.finalUrl = effective ? effective : url.absoluteString();
    if (contentType) {
        r.contentType = contentType;
        r.mimeType = mediaTypeOf(r.contentType);
    }
    return r;
}

}  // namespace

std::optional<std::string> mediaTypeOf(std::string_view contentType) {
    std::string_view t = contentType.substr(0, contentType.find(';'));
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.empty()) return std::nullopt;
    return lowerAscii(t);
}

std::string mimeTypeForPathExtension(std::string_view extension) {
    const std::string ext = lowerAscii(extension);
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry table[] = {
        {"html", "text/html"}, {"htm", "text/html"}, {"shtml", "text/html"},
        {"xhtml", "application/xhtml+xml"}, {"xht", "application/xhtml+xml"},
        {"txt", "text/plain"}, {"text", "text/plain"}, {"md", "text/markdown"}, {"mdown", "text/markdown"},
        {"markdown", "text/markdown"}, {"xml", "application/xml"}, {"json", "application/json"},
        {"css", "text/css"}, {"js", "text/javascript"}, {"pdf", "application/pdf"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"svg", "image/svg+xml"}, {"webarchive", "application/x-webarchive"},
    };
    for (const auto& e : table) {
        if (e.ext == ext) return std::string(e.type);
    }
    return "application/octet-stream";
}

FetchResult fetchPage(const platform::Url& url, std::string_view userAgent, const FetchOptions& options) {
    if (url.isFileUrl()) return readLocalFile(url, options);
    return fetchOverHttp(url, userAgent, options);
}

}  // namespace converter
