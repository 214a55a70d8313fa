// The one place that configures libcurl: owned easy and multi handles, the request policy that
// every transfer of the program follows, and the reader for local files that stands beside it.
// The page loader and the crawl engine differ only in the policy values they pass.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// libcurl's global set-up, done once for the process before the first handle (thread-safe).
void globalInit();

// What a transfer is allowed to do. Every transfer speaks only http and https (redirects
// included), verifies TLS certificates and host names, accepts every compression this libcurl
// decodes, never goes through a proxy for loopback, and sends no signals (threads).
struct RequestPolicy {
    // Sent as "User-Agent"; a CR or LF becomes a space, so the text cannot add headers.
    // An empty text sends an empty header.
    std::string userAgent;
    // A body (after decoding) larger than this ends the transfer: a declared length above it
    // before the body, a body that passes it at the byte that passes it.
    std::size_t maxBodyBytes = 0;
    // Connecting, and any stretch of less than a byte a second, may last this long.
    std::chrono::milliseconds inactivityTimeout{0};
    // The whole request ends after this long however steadily its bytes come (0: no limit).
    std::chrono::milliseconds maxDuration{0};
    // Redirects followed by libcurl itself (0: none, the caller handles them).
    long maxRedirects = 0;
    // Asks caches on the way to revalidate ("Cache-Control: no-cache").
    bool bypassCaches = false;
};

// The User-Agent text as it goes on the wire.
std::string headerSafeUserAgent(std::string_view userAgent);

// What the body writer tells the transfer after each piece.
enum class WriteAction { Continue, Pause, Abort };

// One easy handle with the policy applied. Not copyable; moves with its buffers.
class EasyHandle {
public:
    // Receives each piece of the decoded body. Not called for a body over the policy's cap.
    using Writer = std::function<WriteAction(std::string_view bytes)>;

    explicit EasyHandle(const RequestPolicy& policy);
    ~EasyHandle();
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    // False when libcurl could not make a handle (then nothing else may be called).
    bool valid() const { return handle_ != nullptr; }
    CURL* raw() const { return handle_; }

    // Starts a new transfer on this handle (the connection is kept when it can be).
    void prepare(const std::string& url, Writer writer, void* privateData = nullptr);
    // Runs the transfer here and now (single requests).
    CURLcode perform();

    // After the transfer (or from the writer, once headers are in).
    long status() const;
    std::string contentType() const;          // "" when the response named none
    std::string effectiveUrl() const;
    std::string redirectUrl() const;          // the Location a 3xx pointed to, absolute, or ""
    std::int64_t declaredLength() const;      // -1 when unknown
    std::optional<std::string> header(const char* name) const;  // last value of a response header
    std::size_t bodyBytes() const { return received_; }
    // True when a transfer that ended with `code` did so because the body passed the cap
    // (declared or received).
    bool tooLarge(CURLcode code) const { return tooLarge_ || code == CURLE_FILESIZE_EXCEEDED; }
    // Lets a paused transfer go on (the writer may be called from inside this call).
    void resume();
    // libcurl's detailed text for `code` (its error buffer, as "SSL certificate problem: self-
    // signed certificate"), or its generic text when the buffer is empty; the cap's own text
    // for a body over the cap.
    std::string describe(CURLcode code) const;
    static void* privateOf(CURL* easy);

private:
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);

    CURL* handle_ = nullptr;
    curl_slist* headers_ = nullptr;
    RequestPolicy policy_;
    std::string agent_, noProxy_;
    char errorText_[CURL_ERROR_SIZE] = {0};
    Writer writer_;
    std::size_t received_ = 0;
    bool started_ = false;
    bool tooLarge_ = false;
};

// The text of a body over the cap ("the response is larger than 64 MB").
std::string tooLargeText(std::size_t maxBodyBytes);

// A multi handle: many transfers on one thread. wakeup() may be called from any thread.
class MultiHandle {
public:
    MultiHandle();
    ~MultiHandle();
    MultiHandle(const MultiHandle&) = delete;
    MultiHandle& operator=(const MultiHandle&) = delete;

    // At most `connections` transfers at once, to any one host too.
    void limitConnections(long connections);
    void add(EasyHandle& easy);
    void remove(EasyHandle& easy);
    int perform();  // returns the transfers still running
    // Waits for activity, a wakeup() or `timeout`.
    void poll(std::chrono::milliseconds timeout);
    void wakeup();
    // The next finished transfer, or nothing.
    struct Done {
        CURL* easy = nullptr;
        CURLcode result = CURLE_OK;
    };
    std::optional<Done> nextDone();

private:
    CURLM* handle_ = nullptr;
};

// A local file read whole, with the same cap as a response body. Only regular files are read:
// a folder, FIFO, socket or device is refused at once, without waiting for a writer.
struct FileRead {
    std::optional<std::string> bytes;  // nothing on failure
    std::string error;                 // why, for the user ("... is not a regular file")
    bool tooLarge = false;
};
FileRead readLocalFile(const std::string& path, std::size_t maxBytes);
// The same into a buffer the caller keeps from file to file: `bytes` is the file's content at the
// start of `buffer` (empty on failure, when `error` says why; the result's own `bytes` stays
// empty). The buffer grows as a file needs and never shrinks, so a buffer used again is not
// cleared for each file.
FileRead readLocalFileInto(const std::string& path, std::size_t maxBytes, std::string& buffer, std::string_view& bytes);

}  // namespace platform::http
