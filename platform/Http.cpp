#include "platform/Http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::http {
namespace {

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

// curl_easy_setopt is variadic and reads its numeric options as long, so the count must have
// exactly that type.
long millis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

}  // namespace

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each CR or LF is replaced on its own, so the length stays the same: "a\r\nb" becomes "a", two
// spaces, "b".
std::string headerSafeUserAgent(std::string_view userAgent) {
    std::string agent(userAgent);
    std::replace_if(agent.begin(), agent.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return agent;
}

// Whole units of 1024 * 1024 bytes, the rest dropped: 67108864 gives "64 MB", 1572864 gives "1
// MB".
std::string tooLargeText(std::size_t maxBodyBytes) {
    return "the response is larger than " + std::to_string(maxBodyBytes / (1024 * 1024)) + " MB";
}

// ---- EasyHandle ----

EasyHandle::EasyHandle(const RequestPolicy& policy) : policy_(policy) {
    // Must come before curl_easy_init(), which would otherwise do the global set-up itself,
    // outside the once_flag.
    globalInit();
    handle_ = curl_easy_init();
    if (!handle_) return;
    CURL* c = handle_;
    agent_ = headerSafeUserAgent(policy.userAgent);
    noProxy_ = noProxyList();
    // "Name;" is how libcurl sends a header with an empty value.
    headers_ = curl_slist_append(headers_, agent_.empty() ? "User-Agent;" : ("User-Agent: " + agent_).c_str());
    if (policy.bypassCaches) {
        headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
        headers_ = curl_slist_append(headers_, "Pragma: no-cache");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, policy.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, policy.maxRedirects);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl can decode
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy_.c_str());
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // Without a positive timeout libcurl's own connect timeout stays and no low-speed limit is
    // set. The low-speed time takes whole seconds, so it is rounded up: 1500 ms gives (1500 + 999)
    // / 1000 = 2.
    if (policy.inactivityTimeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis(policy.inactivityTimeout));
        // Less than a byte a second for that long ends the transfer.
        const long seconds = std::max<long>(1, (millis(policy.inactivityTimeout) + 999) / 1000);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, millis(policy.maxDuration));
    // A length known to exceed this ends the transfer with CURLE_FILESIZE_EXCEEDED, the code
    // tooLarge() accepts beside the flag set by onWrite(). A cap of 0 means no cap.
    if (policy.maxBodyBytes > 0) {
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.maxBodyBytes));
    }
    // libcurl keeps the addresses of this object and of errorText_, so the object must stay where
    // it is for as long as the handle lives.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &EasyHandle::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText_);
}

EasyHandle::~EasyHandle() {
    // The handle goes first: libcurl refers to the header list without copying it, so the list
    // must outlive the handle.
    if (handle_) curl_easy_cleanup(handle_);
    if (headers_) curl_slist_free_all(headers_);
}

void EasyHandle::prepare(const std::string& url, Writer writer, void* privateData) {
    // Everything a former transfer left must go before the next one starts: an old tooLarge_ or
    // error text would make describe() explain the wrong failure. The policy's options are not
    // touched.
    writer_ = std::move(writer);
    received_ = 0;
    started_ = false;
    tooLarge_ = false;
    errorText_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_PRIVATE, privateData);
}

CURLcode EasyHandle::perform() { return curl_easy_perform(handle_); }

void EasyHandle::resume() { curl_easy_pause(handle_, CURLPAUSE_CONT); }

std::size_t EasyHandle::onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* h = static_cast<EasyHandle*>(self);
    const std::size_t n = size * count;
    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error,
    // so tooLarge_ is set before each return for the cap.
    const std::size_t cap = h->policy_.maxBodyBytes;
    if (!h->started_) {
        h->started_ = true;
        // A declared length over the cap ends the transfer before its body (libcurl checks
        // this itself before any byte arrives when it can).
        if (cap > 0 && h->declaredLength() > static_cast<std::int64_t>(cap)) {
            h->tooLarge_ = true;
            return 0;
        }
    }
    // A body that passes the cap (counted after decoding, so a compressed bomb too) ends here.
    if (cap > 0 && h->received_ + n > cap) {
        h->tooLarge_ = true;
        return 0;
    }
    // Without a writer the body is dropped but still counted against the cap.
    switch (h->writer_ ? h->writer_(std::string_view(data, n)) : WriteAction::Continue) {
        case WriteAction::Continue:
            // Counted only once the writer has taken the piece; a paused piece is delivered again
            // and would otherwise count twice.
            h->received_ += n;
            return n;
        case WriteAction::Pause:
            return CURL_WRITEFUNC_PAUSE;  // the same bytes come again after resume()
        case WriteAction::Abort:
            return 0;
    }
    return 0;
}

long EasyHandle::status() const {
    // Stays 0 when no response has arrived.
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string EasyHandle::contentType() const {
    char* type = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &type);  // NULL when the header was missing
    return type ? type : "";
}

std::string EasyHandle::effectiveUrl() const {
    char* url = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
}

std::string EasyHandle::redirectUrl() const {
    char* url = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &url);
    return url ? url : "";
}

std::int64_t EasyHandle::declaredLength() const {
    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return static_cast<std::int64_t>(length);
}

std::optional<std::string> EasyHandle::header(const char* name) const {
    curl_header* h = nullptr;
    if (curl_easy_header(handle_, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return std::nullopt;
    return std::string(h->value);
}

std::string EasyHandle::describe(CURLcode code) const {
    // The cap is asked about first, because libcurl's own text would speak only of a failed write.
    if (tooLarge(code)) return tooLargeText(policy_.maxBodyBytes);
    if (errorText_[0]) return errorText_;
    return curl_easy_strerror(code);
}

void* EasyHandle::privateOf(CURL* easy) {
    // libcurl hands the pointer back as char*, whatever type prepare() was given; null when it was
    // given none.
    char* p = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
    return p;
}

// ---- MultiHandle ----

MultiHandle::MultiHandle() {
    globalInit();
    handle_ = curl_multi_init();
}

MultiHandle::~MultiHandle() {
    if (handle_) curl_multi_cleanup(handle_);
}

// With 10: at most 10 connections in all and 10 to one host, further transfers waiting in
// libcurl's queue, and up to 20 connections kept open for reuse.
void MultiHandle::limitConnections(long connections) {
    curl_multi_setopt(handle_, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    curl_multi_setopt(handle_, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(handle_, CURLMOPT_MAXCONNECTS, connections * 2);
}

void MultiHandle::add(EasyHandle& easy) { curl_multi_add_handle(handle_, easy.raw()); }
// An easy handle has to be removed before its EasyHandle is destroyed. Removal also invalidates
// libcurl's message about it.
void MultiHandle::remove(EasyHandle& easy) { curl_multi_remove_handle(handle_, easy.raw()); }

// Does what can be done now without waiting; poll() does the waiting between calls.
int MultiHandle::perform() {
    int running = 0;
    curl_multi_perform(handle_, &running);
    return running;
}

void MultiHandle::poll(std::chrono::milliseconds timeout) {
    // A negative timeout counts as 0 and returns at once.
    curl_multi_poll(handle_, nullptr, 0, static_cast<int>(std::max<long long>(0, timeout.count())), nullptr);
}

// A wakeup sent while nobody polls is not lost: the next poll() returns at once.
void MultiHandle::wakeup() { curl_multi_wakeup(handle_); }

std::optional<MultiHandle::Done> MultiHandle::nextDone() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(handle_, &queued)) {
        // The two values are copied out because the message does not survive removal of its
        // handle. The finished handle stays in the multi handle until remove(); privateOf() leads
        // from it to the caller's data.
        if (msg->msg == CURLMSG_DONE) return Done{msg->easy_handle, msg->data.result};
    }
    return std::nullopt;
}

// ---- local files ----

namespace {

// Reads the regular file at `path` into `buffer` from its start; the number of bytes read, or
// nothing with `r` saying why. The buffer grows as needed and never shrinks (its bytes past the
// result are left as they were), so a buffer used again for file after file is not cleared each time.
std::optional<std::size_t> readInto(const std::string& path, std::size_t maxBytes, std::string& buffer, FileRead& r) {
    auto fail = [&](const std::string& why) -> std::optional<std::size_t> {
        r.error = "cannot read the file " + path + ": " + why;
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer before fstat could refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file (a pipe, socket or device is not read)");
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        r.tooLarge = true;
        r.error = tooLargeText(maxBytes);
        return std::nullopt;
    }
    // The bytes are read straight into the buffer, sized by fstat; the file may still grow or
    // shrink while it is read, so reading goes on until the end of the file.
    // One byte more than the size lets the first read already see the end of the file.
    const std::size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::size_t room = size + 1;
    if (buffer.size() < room) buffer.resize(room);
    std::size_t have = 0;
    for (;;) {
        if (have == room) {
            room = std::min(room + std::max<std::size_t>(room / 2, 64 * 1024), cap);
            if (buffer.size() < room) buffer.resize(room);
        }
        ssize_t n = ::read(fd, buffer.data() + have, room - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        // A read of a regular file that stops short of the request has met the end of the file;
        // when that is where fstat put it, the file did not change size meanwhile and asking again
        // would only return 0. Otherwise (it grew or shrank) reading goes on until a read returns 0.
        if (have == size && have < room) break;
        if (have > maxBytes) {
            r.tooLarge = true;
            r.error = tooLargeText(maxBytes);
            return std::nullopt;
        }
    }
    return have;
}

}  // namespace

FileRead readLocalFile(const std::string& path, std::size_t maxBytes) {
    FileRead r;
    std::string body;
    if (auto size = readInto(path, maxBytes, body, r)) {
        body.resize(*size);
        r.bytes = std::move(body);
    }
    return r;
}

FileRead readLocalFileInto(const std::string& path, std::size_t maxBytes, std::string& buffer, std::string_view& bytes) {
    FileRead r;
    bytes = {};
    if (auto size = readInto(path, maxBytes, buffer, r)) bytes = std::string_view(buffer.data(), *size);
    return r;
}

}  // namespace platform::http
