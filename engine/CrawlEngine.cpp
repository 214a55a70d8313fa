/*
 * Carries one crawl from its starting address to its end on a transfer thread and several page
 * workers. The transfer thread picks queued requests, fetches them with libcurl and hands each
 * usable reply to the workers, which convert pages, post results towards the main thread and offer
 * the links they find, and these become new requests until no work is left. Queues, counters and
 * state are shared under mutex_, which functions ending in "Locked" expect to be held. Settings
 * and page conversion are fixed by go() and read without a lock afterwards. Shutting down closes
 * the delivery gate before the threads are joined.
 */
#include "engine/CrawlEngine.h"

#include "converter/CorvMarkdownParser.h"
#include "converter/EncodingDetection.h"
#include "converter/WrittenTargets.h"
#include "engine/LinkExtraction.h"
#include "engine/Limits.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <algorithm>
#include <ctime>
#include <system_error>

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;

// The engine's own notification: it carries a real notification to the main thread, where
// the gate decides whether it is still delivered and counts it as handled.
constexpr const char* kDeliveryName = "engine.CorvHub.delivery";
// The robots.txt group the engine obeys when the file has one for it; else the group for "*".
constexpr const char* kRobotsAgent = "googlebot";

// Holds the gate by shared ownership, because a delivery can still be waiting in the notification
// centre after the engine that posted it has gone.
struct Delivery {
    std::shared_ptr<DeliveryGate> gate;
    std::string name;
    std::any object;
    std::int64_t bytes = 0;
    bool counted = false;
};

// Unwraps a delivery and posts the real notification if the gate is still open. The backlog
// counters are lowered even when the gate is closed, so each counted item is subtracted exactly as
// it was added.
void deliver(const platform::Notification& n) {
    const auto* held = std::any_cast<std::shared_ptr<Delivery>>(&n.object);
    if (!held || !*held) return;
    Delivery& d = **held;
    if (d.gate->open.load()) {
        platform::NotificationCenter::defaultCenter().postNow(platform::Notification{d.name, d.object});
    }
    // Lowered only after postNow has returned, so an item still being handled counts as backlog.
    // The wake call then lets startTransfers look at the limits again at once; it runs under
    // wakeMutex because shutdown() clears the callback under that mutex before the engine goes.
    if (d.counted) {
        d.gate->undeliveredItems.fetch_sub(1);
        d.gate->undeliveredBytes.fetch_sub(d.bytes);
        std::lock_guard lock(d.gate->wakeMutex);
        if (d.gate->wake) d.gate->wake();
    }
}

// The query and fragment are cut off first, so dots in them do not count: "/x/Page.HTML?v=1.2"
// gives "html". A dot before the last slash belongs to a folder, so "/v1.2/page" gives an empty
// string.
std::string extensionOf(const std::string& pathAndQuery) {
    std::string path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return platform::asciiLowercased(path.substr(dot + 1));
}

bool hasHtmlExtension(const std::string& path) {
    std::string ext = extensionOf(path);
    return ext == "html" || ext == "htm" || ext == "xhtml" || ext == "shtml" || ext == "xht";
}

// A page is HTML when its type says so or its address ends in an HTML extension.
bool isHtml(const std::string& contentType, const std::string& path) {
    // Either sign is enough: "application/xhtml+xml" contains "html", and a page sent as
    // "text/plain" from "/a.html" counts through its address.
    return platform::asciiLowercased(contentType).find("html") != std::string::npos || hasHtmlExtension(path);
}

bool isSuccess(long status) { return status >= 200 && status < 300; }
// Other 3xx answers, such as 304, are not followed; for a page or image they reach processResponse
// and are counted as failures there.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// These two statuses get the repeated tries of retryBusyLocked; other error statuses fail at the
// first answer.
bool isBusy(long status) { return status == 429 || status == 503; }

// A reset connection, a connection that gave nothing, or a time-out: worth one more try.
bool isTransient(CURLcode code) {
    // Errors outside this list, such as a host name that does not resolve, fail without a second
    // try.
    return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
           code == CURLE_OPERATION_TIMEDOUT;
}

// Formats with the log's own placeholders but returns the text, so that one message can be both
// logged and kept as the start failure.
template <typename... Args>
std::string line(std::string_view format, Args&&... args) {
    return platform::formatLog(format, std::vector<platform::LogArg>{platform::LogArg(std::forward<Args>(args))...});
}

}  // namespace

// Reads a Retry-After value given as seconds or as a date, measured against `now`. Blank or
// unreadable text gives nothing, which leaves the caller with its own waiting time; every wait
// returned is at most kMaxRetryAfter.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::time_t now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Nine digits reach 999999999, which fits even a 32-bit long; longer numbers could make
        // std::stol throw, so they go straight to the upper limit.
        if (value.size() > 9) return kMaxRetryAfter;
        return std::min(std::chrono::seconds(std::stol(std::string(value))), kMaxRetryAfter);
    }
    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); libcurl reads every form HTTP allows.
    std::time_t at = curl_getdate(std::string(value).c_str(), nullptr);
    // curl_getdate returns -1 for text it cannot read as a date.
    if (at < 0) return std::nullopt;
    // A date already reached means no wait at all. One 120 seconds ahead gives 120, unless the
    // limit is lower.
    if (at <= now) return std::chrono::seconds(0);
    return std::min(std::chrono::seconds(at - now), kMaxRetryAfter);
}

namespace {

const char* stateName(CrawlEngine::State s) {
    switch (s) {
        case CrawlEngine::State::Idle: return "idle";
        case CrawlEngine::State::Running: return "running";
        case CrawlEngine::State::Paused: return "paused";
        case CrawlEngine::State::Finished: return "finished";
        case CrawlEngine::State::ShutDown: return "shut down";
    }
    // Reached only by a value outside the enumeration, since the switch covers its named states
    // without a default.
    return "?";
}

}  // namespace

// Wraps a notification in a Delivery and posts that instead, so the decision to pass it on falls
// when it is handled and not when it is posted. Counted items also raise the backlog that
// startTransfers checks.
void postThroughGate(const std::shared_ptr<DeliveryGate>& gate, const char* name, std::any object,
                     std::int64_t bytes, bool counted) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer is registered once for the whole process, on the first post. Initialisation of
    // a local static is thread-safe in C++, which matters because the workers and the transfer
    // thread both post.
    static const std::uint64_t token = center.addObserver(kDeliveryName, deliver);
    (void)token;
    auto d = std::make_shared<Delivery>();
    d->gate = gate;
    d->name = name;
    d->object = std::move(object);
    d->bytes = bytes;
    d->counted = counted;
    // Counted before the post: the main thread might otherwise handle the item first and take the
    // counters below zero.
    if (counted) {
        gate->undeliveredItems.fetch_add(1);
        gate->undeliveredBytes.fetch_add(bytes);
    }
    center.post(kDeliveryName, std::any(std::move(d)));
}

// One transfer in flight on a slot's easy handle.
struct CrawlEngine::Transfer {
    Request request;
    // Borrowed from the slot, which owns the handle and uses it again for later transfers.
    platform::http::EasyHandle* easy = nullptr;
    std::string body;
    // Set at the first piece of a body, so a reply without a body never has its type examined and
    // skippedType stays false for it.
    bool headersChecked = false;
    bool discard = false;      // error page or redirect: its body is not wanted
    bool skippedType = false;  // not HTML: abandoned after the headers
    bool tooLarge = false;
    bool truncated = false;    // robots.txt cut at its limit
    bool large = false;        // holds one of the places for a large body
    bool putOff = false;       // ended for want of such a place: fetched again later
    bool asImage = false;      // a page address that turned out to be a wanted image
    // Points at the engine's settings_, which do not change once the threads run.
    const CrawlSettings* settings = nullptr;
};

// One place for a transfer at a time. libcurl's handle carries the slot's address back to
// transferLoop, so slots_ must not be resized while transfers are in flight.
struct CrawlEngine::Slot {
    std::unique_ptr<platform::http::EasyHandle> easy;
    bool busy = false;
    // The earliest time this slot may start again. The default is the clock's epoch, so a new slot
    // is free at once.
    Clock::time_point nextFree{};
    std::unique_ptr<Transfer> transfer;
};

CrawlEngine::CrawlEngine(std::string startingUrl) : startingUrl_(std::move(startingUrl)) {}

// If shutdown() has run before, this second call finds no thread left to join.
CrawlEngine::~CrawlEngine() { shutdown(); }

// Returns a copy, because a worker or the transfer thread may write the string as soon as the lock
// is released.
std::string CrawlEngine::startFailure() const {
    std::lock_guard lock(mutex_);
    return startFailure_;
}

CrawlEngine::State CrawlEngine::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The callers hold mutex_. Setting the current state again does nothing, so the log shows real
// changes only.
void CrawlEngine::transition(State next) {
    if (state_ == next) return;
    platform::Log("crawl of %@: %@ -> %@", startingUrl_, stateName(state_), stateName(next));
    state_ = next;
}

void CrawlEngine::setPageConversion(PageConversion conversion) {
    std::lock_guard lock(mutex_);
    // The workers read conversion_ without the lock, which works only because it cannot change
    // after go() has left Idle.
    if (state_ == State::Idle) conversion_ = conversion;
}

// Fixes the settings, works out the starting address, queues the first request and starts the
// threads. An address that cannot be crawled ends in Finished with the finish notification but
// without any thread, so callers see the same ending as for a real crawl.
void CrawlEngine::go() {
    std::unique_lock lock(mutex_);
    if (state_ != State::Idle) return;
    // Read once here; workers and transfer thread use this copy without the lock, so nothing may
    // write to it after they start.
    settings_ = CrawlSettings::fromStore(platform::Settings::standard());
    normalize_ = {settings_.shouldIgnoreSlash, settings_.trimQuery, settings_.ignoreSessid, settings_.sessidParam};
    rate_ = RateLimiter(settings_.limitRPM, settings_.maxRPM, Clock::now());
    transition(State::Running);

    std::optional<CrawlAddress> start;
    std::string localStart;
    if (auto url = platform::Url::parseAbsolute(startingUrl_)) {
        if (url->isFileUrl()) {
            std::error_code ec;
            auto decoded = url->filePath();
            std::filesystem::path p = decoded ? std::filesystem::path(*decoded) : std::filesystem::path();
            // Only an absolute path that exists turns this into a file crawl; otherwise `start`
            // stays empty and the check below reports the failure.
            if (!p.empty() && p.is_absolute() && std::filesystem::exists(p, ec)) {
                // Symbolic links are resolved here because addressFor compares resolved paths with
                // localRoot_; an unresolved root would make files inside it look foreign.
                auto canon = std::filesystem::weakly_canonical(p, ec);
                if (!ec) {
                    fileCrawl_ = true;
                    // For a folder "/srv/docs" with the default name "index.html", the root is
                    // "/srv/docs" and the crawl starts at "/srv/docs/index.html". For the file
                    // "/srv/docs/a.html" the root is its parent, again "/srv/docs". A missing
                    // default file shows up later as a failed read.
                    if (std::filesystem::is_directory(canon, ec)) {
                        localRoot_ = canon;
                        canon /= settings_.defaultLocalFileName;
                    } else {
                        localRoot_ = canon.parent_path();
                    }
                    localStart = canon.string();
                    auto fileUrl = platform::Url::fileUrlForPath(localStart);
                    start = normalizeAddress(fileUrl, normalize_);
                }
            }
        } else {
            start = normalizeAddress(*url, normalize_);
        }
    }
    if (!start || (start->scheme == "file" && !fileCrawl_)) {
        startFailure_ = line("cannot crawl %@: not an http, https or existing file address", startingUrl_);
        platform::logLine(startFailure_);
        transition(State::Finished);
        // The lock is released first, so mutex_ is not held during the call into the notification
        // centre.
        lock.unlock();
        postThroughGate(gate_, kCrawlDidFinish, {}, 0, false);
        return;
    }
    startAddress_ = start;
    // Must exist before the threads start, since inScopeLocked uses it unchecked for http and
    // https addresses.
    scope_.emplace(*start, settings_.followSubdomains);

    {
        // Made before the transfer thread, which takes a reference to it as its first step.
        std::lock_guard multiLock(multiMutex_);
        multi_ = std::make_unique<platform::http::MultiHandle>();
    }
    {
        std::lock_guard wakeLock(gate_->wakeMutex);
        // Captures the engine by plain pointer; shutdown() therefore has to clear it before the
        // engine is destroyed.
        gate_->wake = [this] { wakeTransferThread(); };
    }

    Request first;
    first.kind = Kind::Page;
    first.url = start->url;
    first.key = start->key;
    first.path = start->target;
    first.level = 0;
    // Marks the request whose failure explains an empty crawl: failLocked and the redirect and
    // type checks store their text in startFailure_ for it.
    first.isStart = true;
    first.localPath = localStart;
    if (settings_.observeRobotsTxt && !fileCrawl_) {
        robotsPending_ = true;
        Request robots;
        robots.kind = Kind::Robots;
        // The search starts after "://": for "https" at 5 + 3 = 8, so the next slash is the one
        // that ends the host. Without such a slash the whole address is taken.
        std::string authority = start->url.substr(0, start->url.find('/', start->scheme.size() + 3));
        robots.url = authority + "/robots.txt";
        robots.path = "/robots.txt";
        // Robots requests are left out of queuedCount_; robotsPending_ is what keeps the crawl
        // from counting as finished meanwhile.
        redirectQueue_.push_back(std::move(robots));
    }
    // The starting page waits for robots.txt when there is one to read.
    seen_[first.key] = SeenEntry{0, false, true};
    if (!robotsPending_) {
        total_.fetch_add(1);
        enqueueLocked(std::move(first));
    } else {
        // Not yet counted in total_ either: handleRobotsLocked counts and queues it once the rules
        // allow it, or drops it.
        pendingStart_ = std::move(first);
    }

    // Finding links is quick next to fetching; a worker per transfer slot, at most one per core.
    workerCount_ = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()), 1, settings_.numberOfThreads);
    // hardware_concurrency() may return 0, which the lower bound of the first clamp lifts to 1.
    // With 8 cores and 3 transfer threads that clamp gives 3, and this one applies the fixed upper
    // limit.
    workerCount_ = std::clamp(workerCount_, 1, kMaxPageWorkers);
    // Released before the threads start, since they take the same mutex first.
    lock.unlock();
    for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { workerLoop(); });
    transferThread_ = std::thread([this] { transferLoop(); });
}

// Only changes the state. startTransfers then picks nothing more, while running transfers and
// queued replies are worked off as usual; if that leaves no work, the paused crawl goes on to
// Finished.
void CrawlEngine::stop() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Running) return;
        transition(State::Paused);
    }
    postThroughGate(gate_, kCrawlDidStop, {}, 0, false);
}

void CrawlEngine::continueCrawl() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Paused) return;
        transition(State::Running);
    }
    postThroughGate(gate_, kCrawlWillContinue, {}, 0, false);
    // The transfer thread may be asleep in poll; without this the crawl would resume only when the
    // poll times out.
    wakeTransferThread();
}

// Stops the engine for good, in a fixed order: close the gate, detach the wake callback, set the
// flags, wake the sleepers, join, release libcurl. mutex_ must not be held during the joins,
// because the threads need it to notice the flags.
void CrawlEngine::shutdown() {
    // First of all, so that notifications already posted but not yet handled are dropped when
    // their turn comes.
    gate_->open.store(false);
    {
        std::lock_guard wakeLock(gate_->wakeMutex);
        gate_->wake = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // stopping_ alone lets workers finish queued replies; this state makes them leave with
        // replies still waiting.
        if (state_ != State::ShutDown) transition(State::ShutDown);
    }
    workCv_.notify_all();
    wakeTransferThread();
    if (transferThread_.joinable()) transferThread_.join();
    for (auto& w : workers_) {
        if (w.joinable()) w.join();
    }
    workers_.clear();
    // The transfer thread works through a plain reference to multi_, so it may go only after the
    // join above.
    std::lock_guard multiLock(multiMutex_);
    multi_.reset();
}

// Callable from any of the engine's threads and from the gate. The mutex guards the pointer, which
// is empty before go() and after shutdown().
void CrawlEngine::wakeTransferThread() {
    std::lock_guard lock(multiMutex_);
    if (multi_) multi_->wakeup();
}

// ---- Queue -------------------------------------------------------------------------------

void CrawlEngine::enqueueLocked(Request request) {
    // queuedCount_ covers waiting pages and images in all queues but not robots requests, hence
    // the early return in that case.
    switch (request.kind) {
        case Kind::Image: imageQueue_.push_back(std::move(request)); break;
        case Kind::Robots: redirectQueue_.push_back(std::move(request)); return;
        case Kind::Page:
            // Balanced by completeLocked, or by the move in offerLocked. Redirects, retries and
            // put-off requests enter their queues without passing here, so a page is counted once
            // in its level until it is done; a count left over would hold back the deeper levels
            // for good.
            ++unfinishedPagesByLevel_[request.level];
            pageQueues_[request.level].push_back(std::move(request));
            break;
    }
    ++queuedCount_;
}

// Takes the next request that may start now: redirects and robots.txt first, then put-off large
// bodies, retries that are due, images, and last pages by ascending level. False means nothing may
// start at the moment, not that the queues are empty.
bool CrawlEngine::pickRequestLocked(Request& out) {
    if (!redirectQueue_.empty()) {
        out = std::move(redirectQueue_.front());
        redirectQueue_.pop_front();
        if (out.kind != Kind::Robots) --queuedCount_;
        return true;
    }
    // largeInUse_ is touched by the transfer thread only, so onBody can change it without the
    // lock.
    if (!largeQueue_.empty() && largeInUse_ < kMaxLargeBodies) {
        out = std::move(largeQueue_.front());
        largeQueue_.pop_front();
        --queuedCount_;
        return true;
    }
    // The queue is kept sorted by due time, so when the front is not due, nothing behind it is.
    if (!retryQueue_.empty() && retryQueue_.front().first <= Clock::now()) {
        out = std::move(retryQueue_.front().second);
        retryQueue_.pop_front();
        if (out.kind != Kind::Robots) --queuedCount_;
        return true;
    }
    // Pages and images wait here until the site's rules are known.
    if (robotsPending_) return false;
    if (!imageQueue_.empty()) {
        out = std::move(imageQueue_.front());
        imageQueue_.pop_front();
        --queuedCount_;
        seen_[out.key].started = true;
        return true;
    }
    // The map is ordered by level, so its first entry is always the lowest; levels used up are
    // erased on the way.
    while (!pageQueues_.empty()) {
        auto it = pageQueues_.begin();
        if (it->second.empty()) {
            pageQueues_.erase(it);
            continue;
        }
        Request& front = it->second.front();
        auto seen = seen_.find(front.key);
        // A page given a lower level later was queued again there; this entry is stale.
        if (seen == seen_.end() || seen->second.started || seen->second.level != front.level) {
            it->second.pop_front();
            continue;
        }
        // Levels stay exact: a page two or more levels above the lowest unfinished one waits,
        // since that unfinished page may still link to it with fewer clicks.
        int lowestUnfinished = unfinishedPagesByLevel_.empty() ? front.level : unfinishedPagesByLevel_.begin()->first;
        // With a page of level 1 unfinished, a page of level 2 starts because 2 is not above 1 +
        // 1, while one of level 3 waits. Giving up at once is right because the remaining queues
        // hold higher levels still.
        if (front.level > lowestUnfinished + 1) return false;
        // From here on offerLocked no longer moves the page to a lower level.
        seen->second.started = true;
        out = std::move(front);
        it->second.pop_front();
        --queuedCount_;
        return true;
    }
    return false;
}

// Turns a link into the address it is queued and remembered by, or nothing when it cannot belong
// to this crawl. It reads only values fixed by go(), so the workers call it without the lock.
std::optional<CrawlAddress> CrawlEngine::addressFor(const platform::Url& url) const {
    auto address = normalizeAddress(url, normalize_);
    if (!address) return std::nullopt;
    // A web crawl takes no file addresses, and a file crawl takes nothing else.
    if (fileCrawl_ != (address->scheme == "file")) return std::nullopt;
    if (!fileCrawl_) return address;

    // Local files: folders stand for their default file; nothing outside the starting folder,
    // symbolic links resolved first.
    auto decoded = platform::percentDecode(address->path);
    // "%00" decodes to a NUL, which would end the path early in the file system's calls.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path p(*decoded);
    if (decoded->back() == '/') p /= settings_.defaultLocalFileName;
    std::error_code ec;
    // Catches a folder linked without its trailing slash.
    if (std::filesystem::is_directory(p, ec)) p /= settings_.defaultLocalFileName;
    auto canon = std::filesystem::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    // With the root "/a/b", "/a/b/x" becomes "x" and is kept, while "/a/c" becomes "../c" and is
    // refused. An empty result means that no relative path exists.
    auto rel = canon.lexically_relative(localRoot_);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    auto fileUrl = platform::Url::fileUrlForPath(canon.string());
    auto out = normalizeAddress(fileUrl, normalize_);
    if (!out) return std::nullopt;
    // The key comes from the resolved path, so links reaching one file through a symbolic link or
    // ".." share one entry in seen_.
    out->key = "file://" + canon.string();
    return out;
}

// Needs mutex_, because handleRobotsLocked replaces robots_ under it. File addresses need no
// further test here: addressFor has already kept them inside the root.
bool CrawlEngine::inScopeLocked(const CrawlAddress& address, Kind kind) const {
    if (fileCrawl_) return address.scheme == "file";
    if (address.scheme != "http" && address.scheme != "https") return false;
    bool sameSite = scope_->isSameSite(address);
    // Another site is accepted in one case only: for an image, when internalOnly is off. The
    // robots rules below belong to the crawled site and are not applied to other hosts.
    if (!sameSite && !(kind == Kind::Image && !settings_.internalOnly)) return false;
    if (sameSite && !robots_.isAllowed(address.target)) return false;
    return true;
}


// Decides what becomes of a link. A known address can at most move to a lower level; a new one is
// counted and queued if it passes the limits and the scope.
void CrawlEngine::offerLocked(const CrawlAddress& address, Kind kind, int level, const std::string& localPath) {
    auto makeRequest = [&](Kind requestKind) {
        Request r;
        r.kind = requestKind;
        r.url = address.url;
        r.key = address.key;
        r.path = address.target;
        r.level = level;
        r.localPath = localPath;
        return r;
    };
    // The limit holds for pages only, so images on the deepest pages are still taken.
    if (kind == Kind::Page && level > settings_.levelsLimit) return;
    auto it = seen_.find(address.key);
    if (it != seen_.end()) {
        SeenEntry& e = it->second;
        if (kind == Kind::Page && e.isPage && !e.started && level < e.level) {
            // Found again with fewer clicks before it was fetched: it moves to the lower level.
            if (--unfinishedPagesByLevel_[e.level] == 0) unfinishedPagesByLevel_.erase(e.level);
            // Cancels the count of the old entry, which stays in its queue. If a page moves from
            // level 3 to 2, the entry for 3 no longer matches seen_ and pickRequestLocked drops it
            // without counting.
            --queuedCount_;
            e.level = level;
            enqueueLocked(makeRequest(Kind::Page));
        }
        return;
    }
    if (total_.load() >= settings_.linksLimit) return;
    if (!inScopeLocked(address, kind)) return;
    // Entered only after the checks, so a refused address leaves no trace and does not use up the
    // links limit.
    seen_.emplace(address.key, SeenEntry{level, false, kind == Kind::Page});
    total_.fetch_add(1);
    enqueueLocked(makeRequest(kind));
}

// Called once for an address when its work is over, successful or not. Taking the last page off a
// level removes the level, which lets deeper pages start.
void CrawlEngine::completeLocked(const Request& request) {
    checked_.fetch_add(1);
    if (request.kind == Kind::Page) {
        auto it = unfinishedPagesByLevel_.find(request.level);
        if (it != unfinishedPagesByLevel_.end() && --it->second == 0) unfinishedPagesByLevel_.erase(it);
    }
}

// Becomes true only once, because the state it sets fails the first test from then on; the finish
// notification hangs on this.
bool CrawlEngine::checkFinishedLocked() {
    if (state_ != State::Running && state_ != State::Paused) return false;
    // Work sits in a queue, in a transfer or with a worker, so all of these must be empty
    // together; any of them can still bring new links.
    if (robotsPending_ || queuedCount_ != 0 || activeTransfers_ != 0 || processing_ != 0) return false;
    // Checked directly as well, because a robots request waiting in these queues is not part of
    // queuedCount_.
    if (!redirectQueue_.empty() || !retryQueue_.empty() || !largeQueue_.empty()) return false;
    transition(State::Finished);
    return true;
}

// ---- Transfer thread ---------------------------------------------------------------------

platform::http::WriteAction CrawlEngine::onBody(Transfer& t, std::string_view bytes) {
    using platform::http::WriteAction;
    // The decisions that need status and type are taken once, when the first piece of the body
    // arrives and the headers are complete.
    if (!t.headersChecked) {
        t.headersChecked = true;
        const long status = t.easy->status();
        const std::string contentType = t.easy->contentType();
        if (!isSuccess(status)) {
            t.discard = true;  // a redirect's or an error page's body
        } else if (t.request.kind == Kind::Page && !isHtml(contentType, t.request.path)) {
            const auto& s = *t.settings;
            // An empty downloadImageMatch accepts any image; otherwise the address must contain
            // that text.
            bool wantedImage = s.loadImages && platform::startsWithIgnoringAsciiCase(contentType, "image/") &&
                               (s.downloadImageMatch.empty() ||
                                t.request.url.find(s.downloadImageMatch) != std::string::npos);
            if (!wantedImage) {
                t.skippedType = true;
                // Ending the transfer this way makes libcurl report an error, so finishTransfer
                // looks at the transfer's own flags before it treats the code as a failure.
                return WriteAction::Abort;  // nothing of it would be used
            }
            t.asImage = true;
        }
    }
    // The unwanted body is read to its end without being stored; aborting would make libcurl close
    // an HTTP/1 connection it could otherwise use again.
    if (t.discard) return WriteAction::Continue;
    if (t.request.kind == Kind::Robots && t.body.size() + bytes.size() > kMaxRobotsBytes) {
        // Keeps exactly the first kMaxRobotsBytes bytes. finishTransfer does not count this abort
        // as a failure, so the rules in that part are obeyed.
        t.body.append(bytes.substr(0, kMaxRobotsBytes - t.body.size()));
        t.truncated = true;
        return WriteAction::Abort;
    }
    if (!t.large && t.body.size() + bytes.size() > kLargeBodyBytes) {
        // Without a free place the bytes received so far are given up, and the request is later
        // fetched from the start with its place held beforehand.
        if (largeInUse_ >= kMaxLargeBodies) {
            t.putOff = true;
            return WriteAction::Abort;
        }
        ++largeInUse_;
        t.large = true;
    }
    // A large body gets its whole room at once: growing by doubling would copy it and hold the
    // old and the new buffer together. Room not yet written takes no memory.
    if (t.large && t.body.capacity() < kMaxBodyBytes) t.body.reserve(kMaxBodyBytes);
    t.body.append(bytes);
    return WriteAction::Continue;
}

// Runs on the transfer thread with mutex_ held. The callback keeps a plain pointer to the
// Transfer, which stays valid because moving the unique_ptr into the slot does not move the
// object.
void CrawlEngine::beginTransfer(Slot& slot, Request request) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->easy = slot.easy.get();
    t->settings = &settings_;
    // A request put off before takes its place ahead of the first byte, so onBody cannot put it
    // off again.
    if (t->request.largeBody) {
        ++largeInUse_;
        t->large = true;
    }
    Transfer* raw = t.get();
    slot.easy->prepare(raw->request.url, [this, raw](std::string_view bytes) { return onBody(*raw, bytes); }, &slot);
    slot.transfer = std::move(t);
    slot.busy = true;
    ++activeTransfers_;
    multi_->add(*slot.easy);
}

// Starts requests until something stands in the way. Reasons with a known end lower wakeAt, so
// that the loop's poll returns in time; for a backlog the wake callback or a finishing worker ends
// the wait.
void CrawlEngine::startTransfers(Clock::time_point now, Clock::time_point& wakeAt) {
    // Called with mutex_ held, from the transfer thread.
    const int maxProcessing = workerCount_ * kQueuedPagesPerWorker + settings_.numberOfThreads;
    if (!retryQueue_.empty()) wakeAt = std::min(wakeAt, std::max(now, retryQueue_.front().first));
    while (state_ == State::Running && !stopping_) {
        if (gate_->undeliveredItems.load() >= static_cast<std::int64_t>(kMaxUndeliveredItems) ||
            gate_->undeliveredBytes.load() >= kMaxUndeliveredBytes || processing_ >= maxProcessing) {
            return;  // the main thread or the workers are behind: wait for them
        }
        Request request;
        // File crawls have no slots: the request goes to the workers as a response without a body,
        // and readLocalFile fills it in there.
        if (fileCrawl_) {
            if (!pickRequestLocked(request)) return;
            Response r;
            r.request = std::move(request);
            responses_.push_back(std::move(r));
            ++processing_;
            workCv_.notify_one();
            continue;
        }
        if (holdUntil_ > now) {
            wakeAt = std::min(wakeAt, holdUntil_);
            return;  // the site asked for a pause: nobody starts a request meanwhile
        }
        Slot* free = nullptr;
        for (auto& slot : slots_) {
            if (slot.busy) continue;
            if (slot.nextFree <= now) {
                free = &slot;
                break;
            }
            // Remembers the earliest time at which a slot becomes free again, in case none is free
            // now.
            wakeAt = std::min(wakeAt, slot.nextFree);
        }
        if (!free) return;
        // Tested before picking, since a picked request has already left its queue and would have
        // to be put back.
        if (rate_.enabled() && rate_.nextAllowed() > now) {
            wakeAt = std::min(wakeAt, rate_.nextAllowed());
            return;
        }
        if (!pickRequestLocked(request)) return;
        // Taken only once there is a request, so an empty queue uses up nothing of the rate.
        rate_.tryAcquire(now);
        beginTransfer(*free, std::move(request));
    }
}

// Posts the change of the counters at most once per kProgressInterval; `force` lifts that limit
// for the last report. Unchanged counters post nothing. The remembered values belong to the
// transfer thread and need no lock.
void CrawlEngine::maybePostProgress(bool force) {
    auto now = Clock::now();
    std::int64_t c = checked_.load(), t = total_.load();
    if (c == lastProgressChecked_ && t == lastProgressTotal_) return;
    if (!force && now - lastProgressAt_ < kProgressInterval) return;
    lastProgressChecked_ = c;
    lastProgressTotal_ = t;
    lastProgressAt_ = now;
    postThroughGate(gate_, kDidUpdateLink, {}, 0, false);
}

// Each round starts what may start, lets libcurl work, collects finished transfers, fills the
// freed slots and sleeps until there is something to do. It ends by itself when the crawl is
// finished, or when shutdown() sets stopping_.
void CrawlEngine::transferLoop() {
    platform::http::MultiHandle& multi = *multi_;
    multi.limitConnections(settings_.numberOfThreads);
    if (!fileCrawl_) {
        platform::http::RequestPolicy policy;
        policy.userAgent = settings_.userAgent;
        policy.maxBodyBytes = kMaxBodyBytes;
        policy.inactivityTimeout = std::chrono::seconds(settings_.timeoutSeconds);
        policy.maxDuration = std::chrono::seconds(settings_.timeoutSeconds);
        policy.maxRedirects = 0;  // redirects are checked and queued here
        // Sized once, before any slot's address is given to libcurl. A file crawl leaves the
        // vector empty.
        slots_.resize(static_cast<std::size_t>(settings_.numberOfThreads));
        for (auto& slot : slots_) slot.easy = std::make_unique<platform::http::EasyHandle>(policy);
    }

    while (true) {
        auto now = Clock::now();
        auto wakeAt = now + kTransferLoopTick;
        bool finished = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            startTransfers(now, wakeAt);
            finished = checkFinishedLocked();
        }
        if (finished) {
            // The final counts go out before the finish notification, so observers have them when
            // the crawl ends.
            maybePostProgress(true);
            postThroughGate(gate_, kCrawlDidFinish, {}, 0, false);
            break;
        }
        multi.perform();
        while (auto done = multi.nextDone()) {
            auto* slot = static_cast<Slot*>(platform::http::EasyHandle::privateOf(done->easy));
            if (!slot) continue;
            // Taken out of the multi handle first, because finishTransfer frees the slot for its
            // next request.
            multi.remove(*slot->easy);
            finishTransfer(*slot, done->result);
        }
        maybePostProgress(false);
        // Read again because finishTransfer sets nextFree from a later clock value: even with a
        // delay of 0, the old time would lie before it and the freed slot would stay idle for this
        // round.
        now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Anything finished above may let new transfers start at once.
            startTransfers(now, wakeAt);
            if (checkFinishedLocked()) finished = true;
        }
        if (finished) {
            maybePostProgress(true);
            postThroughGate(gate_, kCrawlDidFinish, {}, 0, false);
            break;
        }
        multi.perform();
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now());
        // A wake time already past gives a negative wait, which becomes 0, so poll returns at
        // once. The upper bound is one tick.
        multi.poll(std::clamp(waitMs, std::chrono::milliseconds(0), kTransferLoopTick));
    }

    // Leaving: transfers still in flight are dropped (shut down) or there are none (finished).
    for (auto& slot : slots_) {
        // libcurl requires an easy handle to leave its multi handle before it is cleaned up.
        if (slot.busy) multi.remove(*slot.easy);
        slot.easy.reset();
        slot.busy = false;
        slot.transfer.reset();
    }
    {
        std::lock_guard lock(mutex_);
        // Needed after a normal finish too: it is what lets the waiting workers end.
        stopping_ = true;
    }
    workCv_.notify_all();
}

// Logs and counts a failure but does not complete the address; that stays with the caller. Only
// the first text is kept as the start failure, and one about robots.txt qualifies because it stops
// the whole crawl.
void CrawlEngine::failLocked(const Request& request, const std::string& text) {
    platform::logLine(text);
    failed_.fetch_add(1);
    if ((request.isStart || request.kind == Kind::Robots) && startFailure_.empty()) startFailure_ = text;
}

// Queues another try after a busy answer. False means the tries are used up, and the caller goes
// on with the answer as it stands.
bool CrawlEngine::retryBusyLocked(Request request, const std::optional<std::string>& retryAfter, long status) {
    if (request.busyRetries >= kMaxBusyRetries) return false;
    ++request.busyRetries;
    // Without a usable Retry-After the wait doubles with each try: 2 s, 4 s, 8 s.
    std::chrono::seconds wait = kBusyBackoff * (1 << (request.busyRetries - 1));
    if (retryAfter) {
        if (auto asked = parseRetryAfter(*retryAfter, std::time(nullptr))) wait = *asked;
    }
    const auto due = Clock::now() + wait;
    // The pause holds for the whole crawl, not only for this address. Taking the later time keeps
    // a long pause from being shortened by a shorter one that follows.
    holdUntil_ = std::max(holdUntil_, due);
    platform::Log("%@ answered %i; trying again in %i s (try %i of %i)", request.url, status,
                  static_cast<std::int64_t>(wait.count()), request.busyRetries + 1, kMaxBusyRetries + 1);
    queueRetryLocked(std::move(request), due);
    return true;
}

// Inserts the request by due time, behind others due at the same moment: with entries due at 2 and
// 5, one due at 3 goes between them and another due at 5 goes last.
void CrawlEngine::queueRetryLocked(Request request, std::chrono::steady_clock::time_point due) {
    retried_.fetch_add(1);
    if (request.kind != Kind::Robots) ++queuedCount_;
    auto at = std::upper_bound(retryQueue_.begin(), retryQueue_.end(), due,
                               [](const auto& t, const auto& e) { return t < e.first; });
    retryQueue_.insert(at, {due, std::move(request)});
}

// Allows one further try after a transient network error. The flag travels with the request, also
// through redirects, so a chain gets one such try in all. Unlike a busy answer, this does not hold
// up other requests.
bool CrawlEngine::retryTransportLocked(Request request, CURLcode code, const std::string& why) {
    if (!isTransient(code) || request.transportRetried) return false;
    request.transportRetried = true;
    const auto due = Clock::now() + kTransportRetryDelay;
    platform::Log("%@ failed (%@); trying it once more", request.url, why);
    queueRetryLocked(std::move(request), due);
    return true;
}

// Frees the slot and decides what the ended transfer means. The order of the checks matters:
// transfers ended on purpose also carry an error code, so their flags are looked at before the
// code.
void CrawlEngine::finishTransfer(Slot& slot, CURLcode code) {
    std::unique_ptr<Transfer> t = std::move(slot.transfer);
    slot.busy = false;
    // The delay counts from the end of a transfer, for each slot by itself.
    slot.nextFree = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(settings_.delaySeconds));
    const platform::http::EasyHandle& easy = *slot.easy;
    const long status = easy.status();
    std::string contentType = easy.contentType();
    const std::string redirect = easy.redirectUrl();
    std::string finalUrl = easy.effectiveUrl();
    if (finalUrl.empty()) finalUrl = t->request.url;
    const std::optional<std::string> retryAfter = isBusy(status) ? easy.header("Retry-After") : std::nullopt;
    const bool tooLarge = easy.tooLarge(code);
    const std::string why = code == CURLE_OK ? std::string() : easy.describe(code);
    const Request& req = t->request;
    if (t->large) --largeInUse_;
    const bool putOff = t->putOff;

    std::unique_lock lock(mutex_);
    --activeTransfers_;
    if (putOff) {
        platform::Log("%@ is large and others are being fetched; it is fetched again later", req.url);
        Request again = req;
        again.largeBody = true;
        largeQueue_.push_back(std::move(again));
        // Queued again and not completed, so the page still counts as unfinished in its level.
        ++queuedCount_;
        return;
    }
    if (req.kind == Kind::Robots) {
        bool failed = code != CURLE_OK && !t->truncated;
        if (failed && retryTransportLocked(req, code, why)) return;
        if (!failed && isBusy(status) && retryBusyLocked(req, retryAfter, status)) return;
        // Only redirects within the site are followed. Any other redirect, or one too many,
        // reaches handleRobotsLocked with its 3xx status, which allows all paths.
        if (!failed && isRedirect(status) && !redirect.empty() && req.redirects < kMaxRobotsRedirects) {
            auto target = platform::Url::parseAbsolute(redirect);
            auto address = target ? normalizeAddress(*target, normalize_) : std::nullopt;
            if (address && scope_->isSameSite(*address)) {
                Request next = req;
                next.url = address->url;
                next.redirects++;
                redirectQueue_.push_front(std::move(next));
                return;
            }
        }
        handleRobotsLocked(status, failed ? &why : nullptr, t->body, req.url);
        return;
    }
    if (tooLarge) {
        failLocked(req, line("skipped %@: larger than %i MB", req.url, kMaxBodyBytes / (1024 * 1024)));
        completeLocked(req);
        return;
    }
    if (t->skippedType) {
        // Not a page: nothing to archive or follow.
        if (req.isStart && startFailure_.empty()) {
            startFailure_ = line("the starting page %@ is not HTML (%@)", req.url,
                                 contentType.empty() ? std::string("no type") : contentType);
        }
        // Counts as checked but not as failed.
        completeLocked(req);
        return;
    }
    if (code != CURLE_OK) {
        if (retryTransportLocked(req, code, why)) return;
        failLocked(req, line("unable to load %@: %@", req.url, why));
        completeLocked(req);
        return;
    }
    // When the tries are used up, the answer goes on as a response, and processResponse reports
    // its status as the failure.
    if (isBusy(status) && retryBusyLocked(req, retryAfter, status)) return;
    if (isRedirect(status) && !redirect.empty()) {
        std::string key = req.key;
        bool followed = followRedirectLocked(req, redirect);
        if (!followed) completeLocked(req);
        // The continuation keeps the page's place in its level; an address of its own is done.
        else if (redirectQueue_.front().key != key) checked_.fetch_add(1);
        return;
    }
    Response r;
    r.request = std::move(t->request);
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::make_shared<std::string>(std::move(t->body));
    r.finalUrl = std::move(finalUrl);
    r.asImage = t->asImage;
    responses_.push_back(std::move(r));
    // Raised while the lock is still held: a worker may take the response as soon as it is
    // released and lower the count again.
    ++processing_;
    lock.unlock();
    workCv_.notify_one();
}

// Sets the rules from the outcome: no answer or a 5xx status forbids everything, a 2xx body is
// parsed, and anything else, such as 404, allows everything. Then it releases or drops the waiting
// starting page.
void CrawlEngine::handleRobotsLocked(long status, const std::string* failure, const std::string& body,
                                     const std::string& url) {
    if (failure || status >= 500) {
        // A site that cannot say what it allows is taken to allow nothing.
        robots_ = RobotsRules::disallowAll();
        Request robotsRequest;
        robotsRequest.kind = Kind::Robots;
        failLocked(robotsRequest, line("robots.txt at %@ could not be read (%@); nothing is fetched", url,
                                               failure ? *failure : "status " + std::to_string(status)));
    } else if (isSuccess(status)) {
        robots_ = RobotsRules::parse(body, kRobotsAgent);
    } else {
        robots_ = RobotsRules::allowAll();
    }
    // Until this is cleared no page or image is picked and the crawl cannot finish, so each way
    // through must reach it.
    robotsPending_ = false;
    if (!pendingStart_) return;
    Request start = std::move(*pendingStart_);
    // Moving out of an optional leaves it engaged, so it is emptied explicitly.
    pendingStart_.reset();
    if (!robots_.isAllowed(start.path)) {
        std::string text = line("the starting page %@ is excluded by robots.txt", start.url);
        platform::logLine(text);
        if (startFailure_.empty()) startFailure_ = std::move(text);  // a robots.txt that failed says more
        // Nothing has been queued or counted, so the transfer loop's next check ends the crawl.
        return;
    }
    total_.fetch_add(1);
    enqueueLocked(std::move(start));
}

// Returns true when a continuation has been queued in the request's place. On false the caller
// completes the original address, since nothing further comes of it.
bool CrawlEngine::followRedirectLocked(const Request& from, const std::string& location) {
    if (from.redirects + 1 > kMaxRedirects) {
        failLocked(from, line("unable to load %@: more than %i redirects", from.url, kMaxRedirects));
        return false;
    }
    auto target = platform::Url::parseAbsolute(location);
    auto address = target ? addressFor(*target) : std::nullopt;
    if (!address || !inScopeLocked(*address, from.kind)) {
        std::string text = line("not following the redirect from %@ to %@: outside the crawl", from.url, location);
        platform::logLine(text);
        if (from.isStart && startFailure_.empty()) startFailure_ = std::move(text);
        return false;
    }
    // A redirect to another spelling of the same address ("/docs" to "/docs/" when a trailing
    // slash is ignored) completes the same address rather than finding a new one.
    const bool sameAddress = address->key == from.key;
    if (sameAddress && address->url == from.url) return false;  // redirects to itself
    if (!sameAddress) {
        if (seen_.count(address->key)) {
            return false;  // already fetched or queued under that address (a loop ends here too)
        }
        if (total_.load() >= settings_.linksLimit) return false;
        // Entered as already started, so that links to the new address neither queue nor move it.
        // It keeps the level, as a redirect is not a further click.
        seen_.emplace(address->key, SeenEntry{from.level, true, from.kind == Kind::Page});
        total_.fetch_add(1);
    }
    Request next = from;
    // Keeps the first address of a chain: for A to B to C it stays A, which processResponse
    // reports as the requested one.
    if (next.firstUrl.empty()) next.firstUrl = from.url;
    next.url = address->url;
    next.key = address->key;
    next.path = address->target;
    next.redirects = from.redirects + 1;
    // First in line: it carries on a transfer that is already under way.
    redirectQueue_.push_front(std::move(next));
    ++queuedCount_;
    return true;
}

// ---- Page workers ------------------------------------------------------------------------

void CrawlEngine::workerLoop() {
    // Belongs to this worker alone and needs no lock. Two workers may therefore offer the same
    // address, which offerLocked sorts out through seen_.
    WorkerMemo memo;
    while (true) {
        Response r;
        {
            std::unique_lock lock(mutex_);
            workCv_.wait(lock, [&] { return stopping_ || !responses_.empty(); });
            // After a normal finish a worker leaves once no response waits; after shutdown() it
            // leaves at once.
            if (responses_.empty() || (stopping_ && state_ == State::ShutDown)) return;
            r = std::move(responses_.front());
            responses_.pop_front();
        }
        // Done without mutex_, so parsing a long page does not hold up the transfers or the other
        // workers.
        processResponse(r, memo);
        {
            std::lock_guard lock(mutex_);
            // Only now, after the page's links have been offered: completing it earlier could let
            // the transfer thread see no work left and finish, or start deeper levels too soon.
            completeLocked(r.request);
            --processing_;
        }
        wakeTransferThread();
    }
}

// Fills the response as if a server had answered 200. On failure the body stays empty, which makes
// processResponse stop; the worker still completes the request.
void CrawlEngine::readLocalFile(Response& r) {
    platform::http::FileRead read = platform::http::readLocalFile(r.request.localPath, kMaxBodyBytes);
    if (!read.bytes) {
        std::lock_guard lock(mutex_);
        failLocked(r.request, read.tooLarge ? line("skipped %@: larger than %i MB", r.request.url, kMaxBodyBytes / (1024 * 1024))
                                            : line("unable to load %@: %@", r.request.url, read.error));
        return;
    }
    r.body = std::make_shared<std::string>(std::move(*read.bytes));
    r.status = 200;
    r.finalUrl = r.request.url;
    r.contentType = hasHtmlExtension(r.request.localPath) ? "text/html" : "";
}

// Makes at most one notification of a response, for a page or an image. Posted items are counted,
// which slows the fetching when the main thread falls behind.
void CrawlEngine::processResponse(Response& r, WorkerMemo& memo) {
    auto requestedUrl = [](const Request& q) { return q.firstUrl.empty() ? q.url : q.firstUrl; };
    if (fileCrawl_) readLocalFile(r);
    if (!r.body) return;
    const Request& req = r.request;
    if (!isSuccess(r.status)) {
        std::lock_guard lock(mutex_);
        failLocked(req, line("unable to load %@: status %i", req.url, r.status));
        return;
    }
    bool html = isHtml(r.contentType, req.path);
    if (req.kind == Kind::Page && html && !r.asImage) {
        platform::StringEncoding encoding = converter::detectEncoding(r.contentType, *r.body);
        // Stored before parsePage offers any link, so a worker handling a page found through this
        // one already sees it.
        if (req.isStart) startEncoding_.store(encoding);
        auto converted = parsePage(r, encoding, memo);
        // The link object keeps both texts in memory until it is handled: 40000 bytes of page with
        // 10000 of Markdown count as 50000.
        const auto bytes = static_cast<std::int64_t>(r.body->size() + (converted && converted->markdown ? converted->markdown->size() : 0));
        auto link = std::make_shared<const CorvLink>(r.finalUrl, requestedUrl(req), r.body, r.contentType, r.status,
                                                     encoding, req.level, false, std::move(converted));
        postThroughGate(gate_, kUrlHasData, std::any(link), bytes, true);
    } else if ((req.kind == Kind::Image && !html) || r.asImage) {
        auto link = std::make_shared<const CorvLink>(r.finalUrl, requestedUrl(req), r.body, r.contentType, r.status,
                                                     0, req.level, true);
        postThroughGate(gate_, kUrlHasImageData, std::any(link), static_cast<std::int64_t>(r.body->size()), true);
    }
}

std::shared_ptr<const ConvertedPage> CrawlEngine::parsePage(const Response& r, platform::StringEncoding encoding,
                                                            WorkerMemo& memo) {
    // On the deepest level the page links are of no use, but its images may still be wanted.
    const bool findLinks = r.request.level < settings_.levelsLimit || settings_.loadImages;
    // What the main thread converted with: the page's own encoding, else the starting page's
    // (already known here: every other page was found through the starting page).
    platform::StringEncoding convertWith = encoding != 0 ? encoding : startEncoding_.load();
    const bool convert = conversion_.toMarkdown && r.body->size() >= 2;
    const std::string& body = *r.body;
    std::unique_ptr<converter::CorvMarkdownParser> parser;
    if (findLinks) {
        auto pageUrl = platform::Url::parseAbsolute(r.finalUrl);
        if (pageUrl) {
            parser = converter::CorvMarkdownParser::initWithData(body, "", false, false, false,
                                                                 settings_.dontFollowNofollowLinks, encoding,
                                                                 settings_.conversion);
            if (parser) {
                addLinksFromPage(r, extractPageLinks(*parser, body, *pageUrl, settings_.dontFollowNofollowLinks, &memo.resolutions),
                                 memo);
            }
        }
    }
    // Returning no object is what hasConversion() reports as not converted; an empty ConvertedPage
    // below means it was tried without result.
    if (!convert) return nullptr;
    auto page = std::make_shared<ConvertedPage>();
    // One parse for both when the walk's parser was made alike: the walk has put it back as
    // construction left it.
    if (!parser || convertWith != encoding || !(conversion_.options == settings_.conversion)) {
        parser.reset();  // before the next is made, so two are never held at once
        parser = converter::CorvMarkdownParser::initWithData(body, "", false, false, false, false, convertWith,
                                                             conversion_.options);
    }
    if (!parser) return page;
    // With targets recorded, the conversion marks them and the markers are taken out again.
    const std::string marker = conversion_.recordTargets ? converter::newTargetMarker() : std::string();
    parser->setTargetMarker(marker);
    parser->preProcessForMarkdown();
    page->tooLarge = parser->l > converter::kLargestExtractedPage;
    page->markdown = parser->getPostProcessedTextContent();
    // Without a marker there is nothing to take out, so this text is already the final one.
    if (marker.empty() || !page->markdown) return page;
    if (page->tooLarge || page->markdown->empty()) {
        // Perhaps only the longer marked links made the page too large: the plain conversion decides.
        parser.reset();
        parser = converter::CorvMarkdownParser::initWithData(body, "", false, false, false, false, convertWith,
                                                             conversion_.options);
        if (!parser) return page;
        parser->preProcessForMarkdown();
        page->tooLarge = parser->l > converter::kLargestExtractedPage;
        page->markdown = parser->getPostProcessedTextContent();
        return page;
    }
    // The recorded places refer to the Markdown after the markers are gone, so text and targets
    // must be taken from the same result.
    auto recorded = converter::takeOutTargetMarkers(*page->markdown, marker);
    page->markdown = std::move(recorded.markdown);
    page->targets = std::move(recorded.targets);
    return page;
}

// Filters and normalises a page's links without the lock, since that may look at files, and then
// offers the remaining ones together under one lock.
void CrawlEngine::addLinksFromPage(const Response& r, const std::vector<PageLink>& found, WorkerMemo& memo) {
    struct Candidate {
        CrawlAddress address;
        Kind kind;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(found.size());
    const bool followPages = r.request.level < settings_.levelsLimit;
    const int level = r.request.level + 1;
    // Pages repeat their links (menus, indexes), within a page and from page to page. An address
    // offered again at the same level or a higher one changes nothing: it is known, or it was
    // refused by rules that refuse it again (scope, the level and links limits). So each is
    // normalised and offered once per level it improves on. File crawls look at the files each
    // time.
    for (const PageLink& link : found) {
        if (link.isImage ? !settings_.loadImages : !followPages) continue;
        if (!link.isImage && link.nofollow && settings_.dontFollowNofollowLinks) continue;
        if (!fileCrawl_) {
            // Links that differ in their fragment only name one address (the fragment is dropped
            // when it is normalised); the whole link counts only where its length decides.
            std::string_view offer = link.url;
            if (offer.size() <= kMaxUrlLength) offer = offer.substr(0, offer.find('#'));
            // Kept apart by kind, because the level limit can refuse an address as a page while it
            // is still acceptable as an image.
            auto& offered = link.isImage ? memo.imagesOffered : memo.pagesOffered;
            auto [at, isNew] = offered.try_emplace(std::string(offer), level);
            if (!isNew) {
                // An address offered at level 3 is skipped when seen again at 3 or 4, but goes
                // through at 2, where offerLocked may still move it.
                if (at->second <= level) continue;
                at->second = level;
            } else if (offered.size() > kRememberedOffers) {
                // Bounds the memory. Forgetting costs only repeated work, because seen_ still
                // recognises known addresses; the current one is put back since it is being
                // offered now.
                offered.clear();
                offered.emplace(std::string(offer), level);
            }
        }
        auto url = platform::Url::parseAbsolute(link.url);
        if (!url) continue;
        auto address = addressFor(*url);
        if (!address) continue;
        if (link.isImage && !settings_.downloadImageMatch.empty() &&
            address->url.find(settings_.downloadImageMatch) == std::string::npos) {
            continue;
        }
        candidates.push_back({std::move(*address), link.isImage ? Kind::Image : Kind::Page});
    }
    // Spares the lock for pages that bring nothing new.
    if (candidates.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& c : candidates) {
        std::string localPath;
        if (fileCrawl_) localPath = platform::percentDecode(c.address.path).value_or("");
        offerLocked(c.address, c.kind, level, localPath);
    }
}

}  // namespace engine
