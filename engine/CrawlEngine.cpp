#include "engine/CrawlEngine.h"

#include "converter/EncodingDetection.h"
#include "engine/LinkExtraction.h"
#include "engine/Limits.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;

// The engine's own notification: it carries a real notification to the main thread, where
// the gate decides whether it is still delivered and counts it as handled.
constexpr const char* kDeliveryName = "engine.CorvHub.delivery";
// The robots.txt group the engine obeys when the file has one for it; else the group for "*".
constexpr const char* kRobotsAgent = "googlebot";

struct Delivery {
    std::shared_ptr<DeliveryGate> gate;
    std::string name;
    std::any object;
    std::int64_t bytes = 0;
    bool counted = false;
};

void deliver(const platform::Notification& n) {
    const auto* held = std::any_cast<std::shared_ptr<Delivery>>(&n.object);
    if (!held || !*held) return;
    Delivery& d = **held;
    if (d.gate->open.load()) {
        platform::NotificationCenter::defaultCenter().postNow(platform::Notification{d.name, d.object});
    }
    if (d.counted) {
        d.gate->undeliveredItems.fetch_sub(1);
        d.gate->undeliveredBytes.fetch_sub(d.bytes);
        std::lock_guard lock(d.gate->wakeMutex);
        if (d.gate->wake) d.gate->wake();
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string extensionOf(const std::string& pathAndQuery) {
    std::string path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(path.substr(dot + 1));
}

bool hasHtmlExtension(const std::string& path) {
    std::string ext = extensionOf(path);
    return ext == "html" || ext == "htm" || ext == "xhtml" || ext == "shtml" || ext == "xht";
}

// A page is HTML when its type says so or its address ends in an HTML extension.
bool isHtml(const std::string& contentType, const std::string& path) {
    return lower(contentType).find("html") != std::string::npos || hasHtmlExtension(path);
}

bool isSuccess(long status) { return status >= 200 && status < 300; }
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* stateName(CrawlEngine::State s) {
    switch (s) {
        case CrawlEngine::State::Idle: return "idle";
        case CrawlEngine::State::Running: return "running";
        case CrawlEngine::State::Paused: return "paused";
        case CrawlEngine::State::Finished: return "finished";
        case CrawlEngine::State::ShutDown: return "shut down";
    }
    return "?";
}

}  // namespace

void postThroughGate(const std::shared_ptr<DeliveryGate>& gate, const char* name, std::any object,
                     std::int64_t bytes, bool counted) {
    auto& center = platform::NotificationCenter::defaultCenter();
    static const std::uint64_t token = center.addObserver(kDeliveryName, deliver);
    (void)token;
    auto d = std::make_shared<Delivery>();
    d->gate = gate;
    d->name = name;
    d->object = std::move(object);
    d->bytes = bytes;
    d->counted = counted;
    if (counted) {
        gate->undeliveredItems.fetch_add(1);
        gate->undeliveredBytes.fetch_add(bytes);
    }
    center.post(kDeliveryName, std::any(std::move(d)));
}

// One transfer in flight on a slot's easy handle.
struct CrawlEngine::Transfer {
    Request request;
    CURL* easy = nullptr;
    std::string body;
    bool headersChecked = false;
    bool discard = false;      // error page or redirect: its body is not wanted
    bool skippedType = false;  // not HTML: abandoned after the headers
    bool tooLarge = false;
    bool truncated = false;    // robots.txt cut at its limit
    bool asImage = false;      // a page address that turned out to be a wanted image
    const CrawlSettings* settings = nullptr;
};

struct CrawlEngine::Slot {
    CURL* easy = nullptr;
    bool busy = false;
    Clock::time_point nextFree{};
    std::unique_ptr<Transfer> transfer;
};

CrawlEngine::CrawlEngine(std::string startingUrl) : startingUrl_(std::move(startingUrl)) { initCurlOnce(); }

CrawlEngine::~CrawlEngine() { shutdown(); }

CrawlEngine::State CrawlEngine::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void CrawlEngine::transition(State next) {
    if (state_ == next) return;
    platform::Log("crawl of %@: %@ -> %@", startingUrl_, stateName(state_), stateName(next));
    state_ = next;
}

void CrawlEngine::go() {
    std::unique_lock lock(mutex_);
    if (state_ != State::Idle) return;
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
            if (!p.empty() && p.is_absolute() && std::filesystem::exists(p, ec)) {
                auto canon = std::filesystem::weakly_canonical(p, ec);
                if (!ec) {
                    fileCrawl_ = true;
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
        platform::Log("cannot crawl %@: not an http, https or existing file address", startingUrl_);
        transition(State::Finished);
        lock.unlock();
        postThroughGate(gate_, kCrawlDidFinish, {}, 0, false);
        return;
    }
    startAddress_ = start;
    scope_.emplace(*start, settings_.followSubdomains);

    multi_ = curl_multi_init();
    {
        std::lock_guard wakeLock(gate_->wakeMutex);
        gate_->wake = [this] { wakeTransferThread(); };
    }

    Request first;
    first.kind = Kind::Page;
    first.url = start->url;
    first.key = start->key;
    first.path = start->target;
    first.level = 0;
    first.isStart = true;
    first.localPath = localStart;
    if (settings_.observeRobotsTxt && !fileCrawl_) {
        robotsPending_ = true;
        Request robots;
        robots.kind = Kind::Robots;
        std::string authority = start->url.substr(0, start->url.find('/', start->scheme.size() + 3));
        robots.url = authority + "/robots.txt";
        robots.path = "/robots.txt";
        redirectQueue_.push_back(std::move(robots));
    }
    // The starting page waits for robots.txt when there is one to read.
    seen_[first.key] = SeenEntry{0, false, true};
    if (!robotsPending_) {
        total_.fetch_add(1);
        enqueueLocked(std::move(first));
    } else {
        pendingStart_ = std::move(first);
    }

    // Finding links is quick next to fetching; a worker per transfer slot, at most one per core.
    workerCount_ = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()), 1, settings_.numberOfThreads);
    workerCount_ = std::clamp(workerCount_, 1, 16);
    lock.unlock();
    for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { workerLoop(); });
    transferThread_ = std::thread([this] { transferLoop(); });
}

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
    wakeTransferThread();
}

void CrawlEngine::shutdown() {
    gate_->open.store(false);
    {
        std::lock_guard wakeLock(gate_->wakeMutex);
        gate_->wake = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (state_ != State::ShutDown) transition(State::ShutDown);
    }
    workCv_.notify_all();
    wakeTransferThread();
    if (transferThread_.joinable()) transferThread_.join();
    for (auto& w : workers_) {
        if (w.joinable()) w.join();
    }
    workers_.clear();
    std::lock_guard multiLock(multiMutex_);
    if (multi_) {
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
        multi_ = nullptr;
    }
}

void CrawlEngine::wakeTransferThread() {
    std::lock_guard lock(multiMutex_);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// ---- Queue -------------------------------------------------------------------------------

void CrawlEngine::enqueueLocked(Request request) {
    switch (request.kind) {
        case Kind::Image: imageQueue_.push_back(std::move(request)); break;
        case Kind::Robots: redirectQueue_.push_back(std::move(request)); return;
        case Kind::Page:
            ++unfinishedPagesByLevel_[request.level];
            pageQueues_[request.level].push_back(std::move(request));
            break;
    }
    ++queuedCount_;
}

bool CrawlEngine::pickRequestLocked(Request& out) {
    if (!redirectQueue_.empty()) {
        out = std::move(redirectQueue_.front());
        redirectQueue_.pop_front();
        if (out.kind != Kind::Robots) --queuedCount_;
        return true;
    }
    if (robotsPending_) return false;
    if (!imageQueue_.empty()) {
        out = std::move(imageQueue_.front());
        imageQueue_.pop_front();
        --queuedCount_;
        seen_[out.key].started = true;
        return true;
    }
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
        if (front.level > lowestUnfinished + 1) return false;
        seen->second.started = true;
        out = std::move(front);
        it->second.pop_front();
        --queuedCount_;
        return true;
    }
    return false;
}

std::optional<CrawlAddress> CrawlEngine::addressFor(const platform::Url& url) const {
    auto address = normalizeAddress(url, normalize_);
    if (!address) return std::nullopt;
    if (fileCrawl_ != (address->scheme == "file")) return std::nullopt;
    if (!fileCrawl_) return address;

    // Local files: folders stand for their default file; nothing outside the starting folder,
    // symbolic links resolved first.
    auto decoded = platform::percentDecode(address->path);
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path p(*decoded);
    if (decoded->back() == '/') p /= settings_.defaultLocalFileName;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) p /= settings_.defaultLocalFileName;
    auto canon = std::filesystem::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    auto rel = canon.lexically_relative(localRoot_);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    auto fileUrl = platform::Url::fileUrlForPath(canon.string());
    auto out = normalizeAddress(fileUrl, normalize_);
    if (!out) return std::nullopt;
    out->key = "file://" + canon.string();
    return out;
}

bool CrawlEngine::inScopeLocked(const CrawlAddress& address, Kind kind) const {
    if (fileCrawl_) return address.scheme == "file";
    if (address.scheme != "http" && address.scheme != "https") return false;
    bool sameSite = scope_->isSameSite(address);
    if (!sameSite && !(kind == Kind::Image && !settings_.internalOnly)) return false;
    if (sameSite && !robots_.isAllowed(address.target)) return false;
    return true;
}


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
    if (kind == Kind::Page && level > settings_.levelsLimit) return;
    auto it = seen_.find(address.key);
    if (it != seen_.end()) {
        SeenEntry& e = it->second;
        if (kind == Kind::Page && e.isPage && !e.started && level < e.level) {
            // Found again with fewer clicks before it was fetched: it moves to the lower level.
            if (--unfinishedPagesByLevel_[e.level] == 0) unfinishedPagesByLevel_.erase(e.level);
            --queuedCount_;
            e.level = level;
            enqueueLocked(makeRequest(Kind::Page));
        }
        return;
    }
    if (total_.load() >= settings_.linksLimit) return;
    if (!inScopeLocked(address, kind)) return;
    seen_.emplace(address.key, SeenEntry{level, false, kind == Kind::Page});
    total_.fetch_add(1);
    enqueueLocked(makeRequest(kind));
}

void CrawlEngine::completeLocked(const Request& request) {
    checked_.fetch_add(1);
    if (request.kind == Kind::Page) {
        auto it = unfinishedPagesByLevel_.find(request.level);
        if (it != unfinishedPagesByLevel_.end() && --it->second == 0) unfinishedPagesByLevel_.erase(it);
    }
}

bool CrawlEngine::checkFinishedLocked() {
    if (state_ != State::Running && state_ != State::Paused) return false;
    if (robotsPending_ || queuedCount_ != 0 || activeTransfers_ != 0 || processing_ != 0) return false;
    if (!redirectQueue_.empty()) return false;
    transition(State::Finished);
    return true;
}

// ---- Transfer thread ---------------------------------------------------------------------

std::size_t CrawlEngine::onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->headersChecked) {
        t->headersChecked = true;
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
        std::string contentType = type ? type : "";
        if (!isSuccess(status)) {
            t->discard = true;  // a redirect's or an error page's body
        } else if (t->request.kind == Kind::Page && !isHtml(contentType, t->request.path)) {
            const auto& s = *t->settings;
            bool wantedImage = s.loadImages && lower(contentType).rfind("image/", 0) == 0 &&
                               (s.downloadImageMatch.empty() ||
                                t->request.url.find(s.downloadImageMatch) != std::string::npos);
            if (!wantedImage) {
                t->skippedType = true;
                return 0;  // abandons the transfer: nothing of it would be used
            }
            t->asImage = true;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!t->discard && length > kMaxBodyBytes && t->request.kind != Kind::Robots) {
            t->tooLarge = true;
            return 0;
        }
    }
    if (t->discard) return n;
    if (t->request.kind == Kind::Robots && t->body.size() + n > kMaxRobotsBytes) {
        t->body.append(data, kMaxRobotsBytes - t->body.size());
        t->truncated = true;
        return 0;
    }
    if (static_cast<std::int64_t>(t->body.size() + n) > kMaxBodyBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

void CrawlEngine::beginTransfer(Slot& slot, Request request) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->easy = slot.easy;
    t->settings = &settings_;
    curl_easy_setopt(slot.easy, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
    slot.transfer = std::move(t);
    slot.busy = true;
    ++activeTransfers_;
    curl_multi_add_handle(static_cast<CURLM*>(multi_), slot.easy);
}

void CrawlEngine::startTransfers(Clock::time_point now, Clock::time_point& wakeAt) {
    // Called with mutex_ held, from the transfer thread.
    const int maxProcessing = workerCount_ * 4 + settings_.numberOfThreads;
    while (state_ == State::Running && !stopping_) {
        if (gate_->undeliveredItems.load() >= static_cast<std::int64_t>(kMaxUndeliveredItems) ||
            gate_->undeliveredBytes.load() >= kMaxUndeliveredBytes || processing_ >= maxProcessing) {
            return;  // the main thread or the workers are behind: wait for them
        }
        Request request;
        if (fileCrawl_) {
            if (!pickRequestLocked(request)) return;
            Response r;
            r.request = std::move(request);
            responses_.push_back(std::move(r));
            ++processing_;
            workCv_.notify_one();
            continue;
        }
        Slot* free = nullptr;
        for (auto& slot : slots_) {
            if (slot.busy) continue;
            if (slot.nextFree <= now) {
                free = &slot;
                break;
            }
            wakeAt = std::min(wakeAt, slot.nextFree);
        }
        if (!free) return;
        if (rate_.enabled() && rate_.nextAllowed() > now) {
            wakeAt = std::min(wakeAt, rate_.nextAllowed());
            return;
        }
        if (!pickRequestLocked(request)) return;
        rate_.tryAcquire(now);
        beginTransfer(*free, std::move(request));
    }
}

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

void CrawlEngine::transferLoop() {
    auto* multi = static_cast<CURLM*>(multi_);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(settings_.numberOfThreads));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(settings_.numberOfThreads));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(settings_.numberOfThreads * 2));
    if (!fileCrawl_) {
        slots_.resize(static_cast<std::size_t>(settings_.numberOfThreads));
        for (auto& slot : slots_) {
            slot.easy = curl_easy_init();
            CURL* e = slot.easy;
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and queued here
            curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.userAgent.c_str());
            curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeoutSeconds));
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CrawlEngine::onBody);
        }
    }

    while (true) {
        auto now = Clock::now();
        auto wakeAt = now + std::chrono::milliseconds(200);
        bool finished = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            startTransfers(now, wakeAt);
            finished = checkFinishedLocked();
        }
        if (finished) {
            maybePostProgress(true);
            postThroughGate(gate_, kCrawlDidFinish, {}, 0, false);
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Slot* slot = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, msg->easy_handle);
            if (slot) finishTransfer(*slot, static_cast<int>(code));
        }
        maybePostProgress(false);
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
        curl_multi_perform(multi, &running);
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
        waitMs = std::clamp<long long>(waitMs, 0, 200);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }

    // Leaving: transfers still in flight are dropped (shut down) or there are none (finished).
    for (auto& slot : slots_) {
        if (slot.busy) curl_multi_remove_handle(multi, slot.easy);
        curl_easy_cleanup(slot.easy);
        slot.easy = nullptr;
        slot.busy = false;
        slot.transfer.reset();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
}

void CrawlEngine::finishTransfer(Slot& slot, int curlCode) {
    std::unique_ptr<Transfer> t = std::move(slot.transfer);
    slot.busy = false;
    slot.nextFree = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(settings_.delaySeconds));
    long status = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_TYPE, &type);
    std::string contentType = type ? type : "";
    char* location = nullptr;
    curl_easy_getinfo(slot.easy, CURLINFO_REDIRECT_URL, &location);
    std::string redirect = location ? location : "";
    char* effective = nullptr;
    curl_easy_getinfo(slot.easy, CURLINFO_EFFECTIVE_URL, &effective);
    std::string finalUrl = effective ? effective : t->request.url;
    auto code = static_cast<CURLcode>(curlCode);
    const Request& req = t->request;

    std::unique_lock lock(mutex_);
    --activeTransfers_;
    if (req.kind == Kind::Robots) {
        bool failed = code != CURLE_OK && !t->truncated;
        if (!failed && isRedirect(status) && !redirect.empty() && req.redirects < 5) {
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
        handleRobotsLocked(status, failed, t->body, req.url, code);
        return;
    }
    if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        platform::Log("skipped %@: larger than %i MB", req.url, kMaxBodyBytes / (1024 * 1024));
        completeLocked(req);
        return;
    }
    if (t->skippedType) {
        completeLocked(req);  // not a page: nothing to archive or follow
        return;
    }
    if (code != CURLE_OK) {
        platform::Log("unable to load %@: %@", req.url, curl_easy_strerror(code));
        completeLocked(req);
        return;
    }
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
    ++processing_;
    lock.unlock();
    workCv_.notify_one();
}

void CrawlEngine::handleRobotsLocked(long status, bool failed, const std::string& body, const std::string& url,
                                     int curlCode) {
    if (failed || status >= 500) {
        // A site that cannot say what it allows is taken to allow nothing.
        robots_ = RobotsRules::disallowAll();
        platform::Log("robots.txt at %@ could not be read (%@); nothing is fetched", url,
                      failed ? std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode)))
                             : "status " + std::to_string(status));
    } else if (isSuccess(status)) {
        robots_ = RobotsRules::parse(body, kRobotsAgent);
    } else {
        robots_ = RobotsRules::allowAll();
    }
    robotsPending_ = false;
    if (!pendingStart_) return;
    Request start = std::move(*pendingStart_);
    pendingStart_.reset();
    if (!robots_.isAllowed(start.path)) {
        platform::Log("the starting page %@ is excluded by robots.txt", start.url);
        return;
    }
    total_.fetch_add(1);
    enqueueLocked(std::move(start));
}

bool CrawlEngine::followRedirectLocked(const Request& from, const std::string& location) {
    if (from.redirects + 1 > kMaxRedirects) {
        platform::Log("unable to load %@: more than %i redirects", from.url, kMaxRedirects);
        return false;
    }
    auto target = platform::Url::parseAbsolute(location);
    auto address = target ? addressFor(*target) : std::nullopt;
    if (!address || !inScopeLocked(*address, from.kind)) {
        platform::Log("not following the redirect from %@ to %@: outside the crawl", from.url, location);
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
        seen_.emplace(address->key, SeenEntry{from.level, true, from.kind == Kind::Page});
        total_.fetch_add(1);
    }
    Request next = from;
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
    while (true) {
        Response r;
        {
            std::unique_lock lock(mutex_);
            workCv_.wait(lock, [&] { return stopping_ || !responses_.empty(); });
            if (responses_.empty() || (stopping_ && state_ == State::ShutDown)) return;
            r = std::move(responses_.front());
            responses_.pop_front();
        }
        processResponse(r);
        {
            std::lock_guard lock(mutex_);
            completeLocked(r.request);
            --processing_;
        }
        wakeTransferThread();
    }
}

void CrawlEngine::readLocalFile(Response& r) {
    const std::string& path = r.request.localPath;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        platform::Log("unable to load %@: %@", r.request.url, ec.message());
        return;
    }
    if (static_cast<std::int64_t>(size) > kMaxBodyBytes) {
        platform::Log("skipped %@: larger than %i MB", r.request.url, kMaxBodyBytes / (1024 * 1024));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    auto body = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
    if (!in.read(body->data(), static_cast<std::streamsize>(size))) {
        platform::Log("unable to load %@: %@", r.request.url, "read error");
        return;
    }
    r.body = std::move(body);
    r.status = 200;
    r.finalUrl = r.request.url;
    r.contentType = hasHtmlExtension(path) ? "text/html" : "";
}

void CrawlEngine::processResponse(Response& r) {
    auto requestedUrl = [](const Request& q) { return q.firstUrl.empty() ? q.url : q.firstUrl; };
    if (fileCrawl_) readLocalFile(r);
    if (!r.body) return;
    const Request& req = r.request;
    if (!isSuccess(r.status)) {
        platform::Log("unable to load %@: status %i", req.url, r.status);
        return;
    }
    bool html = isHtml(r.contentType, req.path);
    if (req.kind == Kind::Page && html && !r.asImage) {
        platform::StringEncoding encoding = converter::detectEncoding(r.contentType, *r.body);
        if (req.isStart) startEncoding_.store(encoding);
        if (req.level < settings_.levelsLimit || settings_.loadImages) addLinksFromPage(r, encoding);
        auto link = std::make_shared<const CorvLink>(r.finalUrl, requestedUrl(req), r.body, r.contentType, r.status,
                                                     encoding, req.level, false);
        postThroughGate(gate_, kUrlHasData, std::any(link), static_cast<std::int64_t>(r.body->size()), true);
    } else if ((req.kind == Kind::Image && !html) || r.asImage) {
        auto link = std::make_shared<const CorvLink>(r.finalUrl, requestedUrl(req), r.body, r.contentType, r.status,
                                                     0, req.level, true);
        postThroughGate(gate_, kUrlHasImageData, std::any(link), static_cast<std::int64_t>(r.body->size()), true);
    }
}

void CrawlEngine::addLinksFromPage(const Response& r, platform::StringEncoding encoding) {
    auto pageUrl = platform::Url::parseAbsolute(r.finalUrl);
    if (!pageUrl) return;
    std::vector<PageLink> found = extractPageLinks(*r.body, encoding, *pageUrl, settings_.dontFollowNofollowLinks, settings_.conversion);
    struct Candidate {
        CrawlAddress address;
        Kind kind;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(found.size());
    const bool followPages = r.request.level < settings_.levelsLimit;
    for (const PageLink& link : found) {
        if (link.isImage ? !settings_.loadImages : !followPages) continue;
        if (!link.isImage && link.nofollow && settings_.dontFollowNofollowLinks) continue;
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
    if (candidates.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& c : candidates) {
        std::string localPath;
        if (fileCrawl_) localPath = platform::percentDecode(c.address.path).value_or("");
        offerLocked(c.address, c.kind, r.request.level + 1, localPath);
    }
}

}  // namespace engine
