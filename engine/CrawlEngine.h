// The engine behind CorvHub: one transfer thread driving libcurl's multi interface and a few
// page workers that find links and hand pages to the main thread.
#pragma once

#include "engine/CorvHub.h"
#include "engine/CrawlSettings.h"
#include "engine/LinkExtraction.h"
#include "engine/RateLimiter.h"
#include "engine/RobotsTxt.h"
#include "engine/UrlRules.h"
#include "platform/Http.h"

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace engine {

// Lets the main thread tell the engine how far it has got, and keeps anything from being
// delivered once the engine is gone. Shared by the engine and every queued delivery.
struct DeliveryGate {
    std::atomic<bool> open{true};
    std::atomic<std::int64_t> undeliveredItems{0};
    std::atomic<std::int64_t> undeliveredBytes{0};
    std::mutex wakeMutex;
    std::function<void()> wake;  // guarded by wakeMutex; cleared when the engine shuts down
};

// Posts `name` with `object` to the default notification centre through the gate: it is
// delivered on the main thread unless the gate has closed by then. `bytes` > 0 counts the
// delivery for back-pressure until the observers have run.
void postThroughGate(const std::shared_ptr<DeliveryGate>& gate, const char* name, std::any object,
                     std::int64_t bytes, bool counted);

// The wait a Retry-After value asks for: whole seconds or an HTTP date (against `now`),
// at most kMaxRetryAfter; nothing when the value is neither.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::time_t now);

class CrawlEngine {
public:
    enum class State { Idle, Running, Paused, Finished, ShutDown };

    explicit CrawlEngine(std::string startingUrl);
    ~CrawlEngine();
    CrawlEngine(const CrawlEngine&) = delete;
    CrawlEngine& operator=(const CrawlEngine&) = delete;

    void setPageConversion(PageConversion conversion);
    void go();
    void stop();
    void continueCrawl();
    // Closes the gate, stops the threads and joins them. Idempotent.
    void shutdown();

    std::int64_t checkedCount() const { return checked_.load(); }
    std::int64_t totalCount() const { return total_.load(); }
    platform::StringEncoding startingPageEncoding() const { return startEncoding_.load(); }
    // Requests tried again (a busy answer, a reset connection, a time-out) and addresses given
    // up for good (no answer, an error status, a body over the cap).
    std::int64_t retriedCount() const { return retried_.load(); }
    std::int64_t failedCount() const { return failed_.load(); }
    // Why the starting page (or the robots.txt before it) yielded nothing: the log line of that
    // failure, or "" when it did not fail.
    std::string startFailure() const;
    State state() const;
    const std::string& startingUrl() const { return startingUrl_; }

private:
    enum class Kind { Robots, Page, Image };
    struct Request {
        Kind kind = Kind::Page;
        std::string url;
        std::string key;
        std::string path;  // path and query, for robots rules and type guesses
        int level = 0;
        int redirects = 0;
        std::string firstUrl;  // after redirects: the address first asked for
        bool isStart = false;
        std::string localPath;  // file crawls: the file to read
        int busyRetries = 0;    // times tried again after 429 or 503
        bool transportRetried = false;  // tried again after a reset or a time-out
        bool largeBody = false;  // ended once for want of memory: starts with a place kept
    };
    struct Response {
        Request request;
        long status = 0;
        std::string contentType;
        std::shared_ptr<std::string> body;
        std::string finalUrl;
        bool asImage = false;  // a page address that answered with a wanted image
    };
    struct Transfer;
    struct Slot;
    struct SeenEntry {
        int level = 0;
        bool started = false;
        bool isPage = false;
    };

    // State changes all pass here (logged when verbose logging is wanted).
    void transition(State next);

    // Transfer thread.
    void transferLoop();
    void startTransfers(std::chrono::steady_clock::time_point now,
                        std::chrono::steady_clock::time_point& wakeAt);
    bool pickRequestLocked(Request& out);
    void beginTransfer(Slot& slot, Request request);
    void finishTransfer(Slot& slot, CURLcode code);
    // Decides, once the headers are in, what becomes of a body; then collects it.
    platform::http::WriteAction onBody(Transfer& transfer, std::string_view bytes);
    void handleRobotsLocked(long status, const std::string* failure, const std::string& body, const std::string& url);
    // Schedules `request` again after a 429 or 503 (`retryAfter` is the header, if any) or
    // after a reset or time-out; false when it has had its tries.
    bool retryBusyLocked(Request request, const std::optional<std::string>& retryAfter, long status);
    bool retryTransportLocked(Request request, CURLcode code, const std::string& why);
    // Queues a request to be tried again at `due`, counted as retried.
    void queueRetryLocked(Request request, std::chrono::steady_clock::time_point due);
    // Logs a final failure of `request`, counts it, and keeps it as the reason when it was the
    // starting page or the robots.txt.
    void failLocked(const Request& request, const std::string& line);
    bool followRedirectLocked(const Request& from, const std::string& target);
    void maybePostProgress(bool force);
    bool checkFinishedLocked();
    void wakeTransferThread();

    // Page workers.
    void workerLoop();
    // What one page worker remembers from page to page (used by that worker only).
    struct WorkerMemo {
        ResolutionMemo resolutions;
        // Addresses this worker has offered, by the level they were offered at. Offering one
        // again at that level or a higher one changes nothing (see offerLocked).
        std::unordered_map<std::string, int> pagesOffered, imagesOffered;
    };
    void processResponse(Response& response, WorkerMemo& memo);
    void readLocalFile(Response& response);
    // Finds the page's links (when it is to be followed) and, with PageConversion::toMarkdown,
    // converts it on the same parser; returns the conversion (nullptr when none was made).
    std::shared_ptr<const ConvertedPage> parsePage(const Response& response, platform::StringEncoding encoding,
                                                   WorkerMemo& memo);
    void addLinksFromPage(const Response& response, const std::vector<PageLink>& found, WorkerMemo& memo);
    void completeLocked(const Request& request);

    // Address rules.
    std::optional<CrawlAddress> addressFor(const platform::Url& url) const;
    bool inScopeLocked(const CrawlAddress& address, Kind kind) const;
    std::optional<std::string> localPathFor(const CrawlAddress& address) const;
    // Accepts a newly found address (or gives a queued page a lower level).
    void offerLocked(const CrawlAddress& address, Kind kind, int level, const std::string& localPath);
    void enqueueLocked(Request request);

    const std::string startingUrl_;
    std::shared_ptr<DeliveryGate> gate_ = std::make_shared<DeliveryGate>();

    mutable std::mutex mutex_;
    std::condition_variable workCv_;
    State state_ = State::Idle;
    bool stopping_ = false;
    CrawlSettings settings_;
    PageConversion conversion_;  // written before the workers start, then only read
    NormalizeOptions normalize_;
    std::optional<SiteScope> scope_;
    bool fileCrawl_ = false;
    std::filesystem::path localRoot_;
    std::optional<CrawlAddress> startAddress_;
    bool robotsPending_ = false;
    std::optional<Request> pendingStart_;  // the starting page, while robots.txt is read
    RobotsRules robots_ = RobotsRules::allowAll();
    RateLimiter rate_;

    std::unordered_map<std::string, SeenEntry> seen_;
    std::deque<Request> redirectQueue_;
    std::deque<Request> imageQueue_;
    std::deque<Request> largeQueue_;  // waiting for a place for a large body
    int largeInUse_ = 0;              // places for large bodies taken (transfer thread)
    std::deque<std::pair<std::chrono::steady_clock::time_point, Request>> retryQueue_;  // by time due
    // No new request starts before this: the site asked for a pause (Retry-After).
    std::chrono::steady_clock::time_point holdUntil_{};
    std::string startFailure_;
    std::map<int, std::deque<Request>> pageQueues_;        // by level
    std::map<int, std::int64_t> unfinishedPagesByLevel_;   // queued, in flight or being processed
    std::size_t queuedCount_ = 0;
    int activeTransfers_ = 0;
    int processing_ = 0;                                   // responses queued for or in the workers
    std::deque<Response> responses_;

    std::atomic<std::int64_t> checked_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<platform::StringEncoding> startEncoding_{0};
    std::atomic<std::int64_t> retried_{0};
    std::atomic<std::int64_t> failed_{0};
    std::int64_t lastProgressChecked_ = -1, lastProgressTotal_ = -1;
    std::chrono::steady_clock::time_point lastProgressAt_{};

    std::vector<Slot> slots_;  // transfer thread only
    std::unique_ptr<platform::http::MultiHandle> multi_;  // used by the transfer thread
    std::mutex multiMutex_;  // guards multi_ for wake-ups from other threads
    std::thread transferThread_;
    std::vector<std::thread> workers_;
    int workerCount_ = 1;
};

}  // namespace engine
