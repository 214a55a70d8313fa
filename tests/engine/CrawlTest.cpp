// Crawls of a generated site served on 127.0.0.1, driven through the main loop as the
// command line drives them.
#include "engine/CorvHub.h"
#include "engine/CrawlEngine.h"

#include "converter/CorvMarkdownParser.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <queue>
#include <regex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Crawls generated sites on two local HTTP servers, and a folder on disk, then compares what was
// requested with what the engine announced. The servers' handlers note each request under a lock
// on their own threads, while an observer collects the engine's notifications on the main thread.
// Nothing is delivered unless the test runs the main loop, so the helpers pump it until the finish
// notification or a time limit. Site contents and settings overrides have to be in place before a
// crawl starts. The expected set of pages comes from a model of the site's links that is kept by
// hand beside the code that serves them.
platform::Settings& settings() { return platform::Settings::standard(); }

// A site of `pages` generated pages at /p/N (each linking to two children and its parent), a
// home page at / with every kind of link a crawler meets, and a second server on another
// host name that stands for the outside world.
class TestSite {
public:
    // Both handlers capture this, so the object has to stay where it was built while its servers
    // run. They are registered before the servers start, and the pattern takes every GET path,
    // which leaves all routing to serve().
    explicit TestSite(int pages) : pages_(pages) {
        server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // Recording comes before serving, so a request counts as a hit even if its answer is
            // delayed, fails or is cut off by the client.
            record(req);
            serve(req, res);
        });
        outside_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            outsideHits_.push_back(req.path);
            // The body links one address further, so a crawler that walked into this host would
            // leave a second hit behind. For image paths the next line replaces this content with
            // image data.
            res.set_content("<a href=\"/deeper\">x</a>", "text/html");
            if (req.path.rfind("/img/", 0) == 0) res.set_content("GIF89a-off", "image/gif");
        });
        server_.start();
        outside_.start();
    }

    std::string url(const std::string& path = "/") const { return server_.url(path); }
    // Uses the name localhost where the site itself uses 127.0.0.1. Both lead to this machine, but
    // the host names differ, which is what makes the address count as another site.
    std::string outsideUrl(const std::string& path) const {
        return "http://localhost:" + std::to_string(outside_.port()) + path;
    }
    int pages() const { return pages_; }

    // An empty text makes /robots.txt answer 404, whatever the default status says. Any status
    // other than 200 is sent along with the text, so "broken" with 500 is a server error that
    // still has a body. Like the other setters it takes no lock, so call it before requests come
    // in.
    void setRobots(std::string text, int status = 200) {
        robots_ = std::move(text);
        robotsStatus_ = status;
    }
    void setExtraHomeLinks(std::string html) { extraHome_ = std::move(html); }
    // Serves `html` as the home page instead of the generated one.
    void setHome(std::string html) { home_ = std::move(html); }
    // Serves `html` at every address below "/deep/".
    void setDeepPage(std::string html) { deep_ = std::move(html); }
    void setPageDelay(std::chrono::milliseconds d) { pageDelay_ = d; }

    std::vector<std::string> hits() const {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    // Entry i belongs to entry i of hits(), because record() appends to both under one lock. The
    // two getters copy at different moments, so compare them by index only once the crawl has
    // ended.
    std::vector<Clock::time_point> hitTimes() const {
        std::lock_guard lock(mutex_);
        return hitTimes_;
    }
    // Every User-Agent the site saw, and whether any request carried an "X-Injected" header.
    std::set<std::string> userAgents() const {
        std::lock_guard lock(mutex_);
        return userAgents_;
    }
    bool sawInjectedHeader() const {
        std::lock_guard lock(mutex_);
        return injected_;
    }
    // "/busy" answers 503 with "Retry-After: 1" this many times before its page.
    void setBusyAnswers(int n) { busyAnswers_ = n; }
    std::vector<std::string> outsideHits() const {
        std::lock_guard lock(mutex_);
        return outsideHits_;
    }
    // Paths with query, as the server saw them.
    std::vector<std::string> requestsWithQuery() const { return server_.requests(); }

    // The HTML pages reachable from / and the clicks each takes (redirects count as the
    // page they lead to), without robots or nofollow rules.
    std::map<std::string, int> pageLevels() const {
        // A breadth-first walk, so the first level given to a page is its smallest number of
        // clicks. With 300 pages, /p/0 is at 1 from the home page, /p/1 at 2 as its child, and
        // /p/3 also at 2, because /p/9 at level 1 links up to 9 / 3 = 3.
        std::map<std::string, int> level{{"/", 0}};
        std::queue<std::string> todo;
        todo.push("/");
        while (!todo.empty()) {
            std::string p = todo.front();
            todo.pop();
            for (const auto& next : pageLinks(p)) {
                // A page gets its level when it is queued, not when it is taken out, so it is
                // queued once even if several pages link to it. This also ends the walk, since the
                // up links form cycles.
                if (level.count(next)) continue;
                level[next] = level[p] + 1;
                todo.push(next);
            }
        }
        return level;
    }

private:
    // Accepts /p/5 and /p/5/ alike and gives 5 for both; a path of another form gives -1. The
    // pattern is a local static, so it is built once, and the language makes that safe when
    // several server threads arrive together.
    static int pageNumber(const std::string& path) {
        std::smatch m;
        static const std::regex re(R"(/p/(\d+)/?)");
        return std::regex_match(path, m, re) ? std::stoi(m[1]) : -1;
    }

    // The HTML pages that a page links to, as the server's paths (for the expected levels).
    std::vector<std::string> pageLinks(const std::string& path) const {
        std::vector<std::string> out;
        if (path == "/") {
            // Has to be kept in step with the home page in serve(). It names where links end up:
            // /p/9 stands for the link to /r/to-p9, and /folder has no slash because
            // Recorder::pagePaths() drops it. Links that give no page, such as the loop, the PDF
            // and the missing address, are left out. The list ignores pages_ and setHome(), so the
            // model fits only the generated home page on a site of at least 10 pages.
            for (const char* p : {"/p/0", "/p/5", "/p/6", "/p/7", "/p/8", "/p/9", "/latin1.html", "/utf8", "/slow",
                                  "/nf", "/private/secret", "/private/open", "/folder"}) {
                out.push_back(p);
            }
            return out;
        }
        int n = pageNumber(path);
        if (n < 0) return out;
        // Children follow binary-tree numbering, while the up link goes to n / 3, which need not
        // be the tree parent. Page 9 is a child of 4 but links up to 3, and page 4 links to 9, 10
        // and 1. Page 0 links up to itself. serve() writes the same three links, so change both
        // together.
        for (int c : {2 * n + 1, 2 * n + 2, n / 3}) {
            if (c < pages_) out.push_back("/p/" + std::to_string(c));
        }
        return out;
    }

    // Requests may be handled on several threads at once, so all of these members change under the
    // one lock. The path is stored without its query; requestsWithQuery() has the full form.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        if (req.has_header("X-Injected")) injected_ = true;
        userAgents_.insert(req.get_header_value("User-Agent"));
        hits_.push_back(req.path);
        hitTimes_.push_back(Clock::now());
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        auto html = [&](const std::string& body) { res.set_content(body, "text/html; charset=utf-8"); };
        // A replaced home page is checked before the generated one, and an empty string means that
        // none was set. The same holds for the deep page below.
        if (path == "/" && !home_.empty()) {
            html(home_);
            return;
        }
        if (path.rfind("/deep/", 0) == 0 && !deep_.empty()) {
            html(deep_);
            return;
        }
        if (path == "/") {
            std::string port = std::to_string(server_.port());
            // Several links are other spellings of one address: an upper-case scheme, a dot
            // segment, a trailing slash, a fragment, and the same image twice. Without
            // normalisation they would show up as repeated requests. The mail, script, data, file
            // and ftp links must never turn into requests. A link added here that leads to a page
            // also belongs in pageLinks().
            html("<html><head><title>Home</title></head><body>"
                 "<a href=\"/p/0\">start</a>"
                 "<a href=\"/p/5/\">slash</a> <a href=\"HTTP://127.0.0.1:" + port + "/p/6\">case</a>"
                 "<a href=\"/x/../p/7\">dots</a> <a href=\"/p/8#top\">fragment</a> <a href=\"/p/8\">again</a>"
                 "<a href=\"/r/to-p9\">redirect</a> <a href=\"/loop/a\">loop</a> <a href=\"/r/out\">away</a>"
                 "<a href=\"" + outsideUrl("/outside") + "\">outside</a>"
                 "<a href=\"mailto:someone@example.org\">mail</a> <a href=\"javascript:alert(1)\">js</a>"
                 "<a href=\"data:text/html,hello\">data</a> <a href=\"file:///etc/passwd\">file</a>"
                 "<a href=\"ftp://127.0.0.1/x\">ftp</a>"
                 "<a href=\"/latin1.html\">latin</a> <a href=\"/utf8\">utf</a> <a href=\"/doc.pdf\">pdf</a>"
                 "<a href=\"/slow\">slow</a> <a href=\"/missing\">missing</a>"
                 "<a href=\"/nf\" rel=\"nofollow\">nofollow</a>"
                 "<a href=\"/private/secret\">secret</a> <a href=\"/private/open\">open</a>"
                 "<a href=\"/folder\">folder</a>"
                 "<img src=\"/img/a.png\" alt=\"a\"> <img src=\"/img/a.png\" alt=\"again\">"
                 "<img src=\"" + outsideUrl("/img/off.gif") + "\" alt=\"off\">" +
                 extraHome_ + "</body></html>");
            return;
        }
        // A number at or beyond pages_ falls through to the 404 at the end. On a site of 3 pages,
        // the generated home page's link to /p/6 is therefore a missing page. Only these numbered
        // pages wait for the page delay.
        if (int n = pageNumber(path); n >= 0 && n < pages_) {
            if (pageDelay_.count()) std::this_thread::sleep_for(pageDelay_);
            std::string body = "<html><body><h1>Page " + std::to_string(n) + "</h1>";
            for (int c : {2 * n + 1, 2 * n + 2}) {
                if (c < pages_) body += "<p><a href=\"/p/" + std::to_string(c) + "\">child</a></p>";
            }
            body += "<a href=\"/p/" + std::to_string(n / 3) + "\">up</a></body></html>";
            html(body);
            return;
        }
        if (path == "/robots.txt") {
            if (robots_.empty()) res.status = 404;
            else res.set_content(robots_, "text/plain");
            if (robotsStatus_ != 200) res.status = robotsStatus_;
            return;
        }
        if (path == "/busy") {
            // fetch_sub returns the value before the subtraction. Set to 2, the counter gives 2
            // and 1, both answered with 503, and then 0, which gets the page. It goes on below
            // zero with later requests, which does no harm, and it is atomic because handlers can
            // run at the same time.
            if (busyAnswers_.fetch_sub(1) > 0) {
                res.status = 503;
                res.set_header("Retry-After", "1");
                return;
            }
            html("<html><body>busy no more</body></html>");
            return;
        }
        if (path == "/always-busy") {
            res.status = 429;
            // Zero seconds lets each new try start without a wait, so the test that uses up all
            // the tries stays short.
            res.set_header("Retry-After", "0");
            return;
        }
        if (path == "/e500") {
            res.status = 500;
            html("<html><body>broken</body></html>");
            return;
        }
        if (path == "/r/to-p9") return redirect(res, "/p/9");
        if (path == "/folder") return redirect(res, "/folder/");
        if (path.rfind("/chain/", 0) == 0) {
            // The number starts after the seven characters of "/chain/". From /chain/0 it takes 30
            // redirects to reach the page at the end, more than the engine follows.
            int n = std::stoi(path.substr(7));
            if (n < 30) return redirect(res, "/chain/" + std::to_string(n + 1));
            html("<html><body>end of the chain</body></html>");
            return;
        }
        if (path == "/big") {
            // Sent as one body of known length, so its size can be told from the response headers.
            // The chunked variant below has no length in its headers, so there the limit can only
            // be met while the body is being read.
            res.set_content(std::string(kBig, 'x'), "text/html");
            return;
        }
        if (path == "/big-chunked") {
            // Called again for each block with the number of bytes sent so far. At 1 MiB a block,
            // 65 calls send the whole body and the next one ends it. A failed write returns false,
            // which stops the transfer when the client has hung up.
            res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
                static const std::string block(1 << 20, 'y');
                if (offset >= kBig) {
                    sink.done();
                    return true;
                }
                return sink.write(block.data(), block.size());
            });
            return;
        }
        if (path == "/loop/a") return redirect(res, "/loop/b");
        if (path == "/loop/b") return redirect(res, "/loop/a");
        if (path == "/r/out") return redirect(res, outsideUrl("/outside-redirect"));
        if (path == "/latin1.html") {
            // The accented letters are single bytes here and the header names the charset. The
            // next page does the reverse: its header names none, and only the meta element in the
            // page says UTF-8.
            res.set_content(std::string("<html><body><p>caf\xe9 cr\xe8me</p></body></html>"), "text/html; charset=ISO-8859-1");
            return;
        }
        if (path == "/utf8") {
            res.set_content("<html><head><meta charset=\"utf-8\"></head><body>caf\xc3\xa9</body></html>", "text/html");
            return;
        }
        if (path == "/doc.pdf") {
            res.set_content(std::string(200000, 'P'), "application/pdf");
            return;
        }
        if (path == "/slow") {
            std::this_thread::sleep_for(slowDelay);
            html("<html><body>slow</body></html>");
            return;
        }
        if (path == "/img/a.png") {
            // The length is given by hand and has to match the literal: 8 bytes up to the second
            // line feed and 6 for "-image" make 14.
            res.set_content(std::string("\x89PNG\r\n\x1a\n-image", 14), "image/png");
            return;
        }
        if (path == "/nf" || path == "/folder/" || path == "/private/secret" || path == "/private/open" || path == "/q" || path == "/s" ||
            path.rfind("/extra/", 0) == 0) {
            html("<html><body>" + path + "</body></html>");
            return;
        }
        // set_content leaves the status alone, so this is an HTML body with a 404. A crawler that
        // looked only at the content type would take it for a page.
        res.status = 404;
        html("<html><body>not here</body></html>");
    }

    static void redirect(httplib::Response& res, const std::string& to) {
        res.status = 302;
        res.set_header("Location", to);
    }

public:
    static constexpr std::size_t kBig = 65u << 20;  // just above the engine's body limit
    // Read by the handler at the time of a request, without a lock, so set it before the crawl
    // starts. The default is far below the 20 second time-out that the fixture sets.
    std::chrono::milliseconds slowDelay{300};

private:
    int pages_;
    testsupport::LocalServer server_;
    testsupport::LocalServer outside_;
    // Guards the recorded requests: hits_, hitTimes_, outsideHits_, userAgents_ and injected_. The
    // texts and delays that shape the answers are not under it and must be set before the server
    // gets requests. It is mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> hits_;
    std::vector<Clock::time_point> hitTimes_;
    std::vector<std::string> outsideHits_;
    std::string robots_;
    std::string extraHome_;
    std::string home_;
    std::string deep_;
    int robotsStatus_ = 200;
    std::chrono::milliseconds pageDelay_{0};
    std::set<std::string> userAgents_;
    bool injected_ = false;
    std::atomic<int> busyAnswers_{0};
};

// Everything the engine posted, as the main thread saw it.
class Recorder {
public:
    // Build this on the main thread and before the crawl starts. mainThread_ takes the thread of
    // construction and is initialised before this body runs, so the observers can already compare
    // with it.
    Recorder() {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name : {engine::kDidUpdateLink, engine::kUrlHasData, engine::kUrlHasImageData,
                                 engine::kCrawlDidStop, engine::kCrawlWillContinue, engine::kCrawlDidFinish}) {
            tokens_.push_back(center.addObserver(name, [this, name](const platform::Notification& n) {
                if (std::this_thread::get_id() != mainThread_) offMainThread++;
                counts[name]++;
                if (std::string(name) == engine::kUrlHasData || std::string(name) == engine::kUrlHasImageData) {
                    // any_cast needs the exact type, including the const on the link, and throws
                    // if the engine posts anything else.
                    auto link = std::any_cast<std::shared_ptr<const engine::CorvLink>>(n.object);
                    (std::string(name) == engine::kUrlHasData ? pages : images).push_back(link);
                }
                if (std::string(name) == engine::kDidUpdateLink && hub) {
                    // The checked count is read before the total. An address that becomes known
                    // between the two reads can only raise the total, so it cannot make checked
                    // look larger. Either count going down, or checked passing the total, sets the
                    // flag for good.
                    std::int64_t c = hub->getCheckedLinkCount(), t = hub->getTotalLinkCount();
                    if (c < lastChecked || t < lastTotal || c > t) countsWentWrong = true;
                    lastChecked = c;
                    lastTotal = t;
                }
            }));
        }
    }
    // The observers capture this, so they have to be gone before the object is. Otherwise a later
    // notification, such as one from the next crawl, would write into freed memory.
    ~Recorder() {
        for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }

    int count(const char* name) const {
        auto it = counts.find(name);
        return it == counts.end() ? 0 : it->second;
    }
    // Pages by their address's path, with a trailing slash dropped.
    std::multiset<std::string> pagePaths() const {
        // A multiset keeps a page that was delivered twice as two entries, so comparing it with
        // the expected set catches repeats as well as gaps. "/folder/" becomes "/folder" and "/"
        // stays as it is, which matches the keys of pageLevels(). An address that cannot be parsed
        // appears as "?".
        std::multiset<std::string> out;
        for (const auto& l : pages) {
            auto u = platform::Url::parseAbsolute(l->getActualLinkUrl());
            std::string p = u ? u->path() : "?";
            if (p.size() > 1 && p.back() == '/') p.pop_back();
            out.insert(p);
        }
        return out;
    }
    // Compares the exact path, unlike pagePaths(), so the folder page is found as "/folder/" only.
    // Gives the first match, or null when there is none; check for null before using the result.
    std::shared_ptr<const engine::CorvLink> page(const std::string& path) const {
        for (const auto& l : pages) {
            auto u = platform::Url::parseAbsolute(l->getActualLinkUrl());
            if (u && u->path() == path) return l;
        }
        return nullptr;
    }

    // Not owned, and null until a test sets it; while it is null the counts are not checked. The
    // hub has to be alive whenever a progress notification arrives.
    engine::CorvHub* hub = nullptr;
    std::map<std::string, int> counts;
    std::vector<std::shared_ptr<const engine::CorvLink>> pages, images;
    int offMainThread = 0;
    bool countsWentWrong = false;
    std::int64_t lastChecked = 0, lastTotal = 0;

private:
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::vector<std::uint64_t> tokens_;
};

// Runs the main loop until `done` or the time-out.
bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
    // The result tells whether the condition was met; false means that the time ran out. Callers
    // have to check it, or a crawl that hangs would look like one that finished.
    return platform::MainLoop::main().runUntil(done, seconds);
}
// For checking that something does not happen, where there is no event to wait for. Deliveries are
// handled during the whole period, and processPending then takes what is still queued at its end.
void pumpFor(std::chrono::milliseconds d) {
    auto end = Clock::now() + d;
    platform::MainLoop::main().runUntil([&] { return Clock::now() >= end; }, static_cast<double>(d.count()) / 1000.0);
    platform::MainLoop::main().processPending();
}

class EngineCrawl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(settings()); }
    void SetUp() override {
        settings().clearOverrides();
        // Runs whatever an earlier test left queued on the main loop, before this test has a
        // Recorder that would count it.
        platform::MainLoop::main().processPending();
        set("loadImages", true);
        set("timeout", std::int64_t{20});
    }
    void TearDown() override {
        settings().clearOverrides();
        platform::MainLoop::main().processPending();
    }
    static void set(const char* key, platform::Value v) { settings().setOverride(key, v); }

    // Crawls from `start` until the finish notification and a little after it.
    std::shared_ptr<engine::CorvHub> crawl(const std::string& start, Recorder& rec) {
        auto hub = engine::CorvHub::initWithStartingUrl(start);
        // The recorder gets the hub before go(), so the counts are checked from the first progress
        // notification on. The extra 100 ms at the end give a second finish notification time to
        // arrive and be counted. The check is an EXPECT because ASSERT macros only work in
        // functions that return void.
        rec.hub = hub.get();
        hub->go();
        EXPECT_TRUE(pumpUntil([&] { return rec.count(engine::kCrawlDidFinish) > 0; })) << "crawl did not finish";
        pumpFor(100ms);
        return hub;
    }
};

// Takes a copy, so sorting does not disturb the caller's order. Equal entries end up side by side,
// and the look at d.back() reports each repeated value once: a, a, a, b gives just a.
std::vector<std::string> duplicates(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    std::vector<std::string> d;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == v[i - 1] && (d.empty() || d.back() != v[i])) d.push_back(v[i]);
    }
    return d;
}

}  // namespace

TEST_F(EngineCrawl, DeliversEveryReachablePageOnceAndStaysInScope) {
    TestSite site(300);
    Recorder rec;
    auto started = Clock::now();
    auto hub = crawl(site.url("/"), rec);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // Every reachable HTML page exactly once, under its final address.
    std::multiset<std::string> expected;
    for (const auto& [path, level] : site.pageLevels()) expected.insert(path);
    EXPECT_EQ(rec.pagePaths(), expected);
    EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 1);
    EXPECT_EQ(rec.offMainThread, 0);
    EXPECT_FALSE(rec.countsWentWrong);
    EXPECT_GT(rec.count(engine::kDidUpdateLink), 0);
    // Progress notifications are held to a rate, with two to spare for the start and the end. A
    // crawl of 3 seconds may post up to 32.
    EXPECT_LE(rec.count(engine::kDidUpdateLink), seconds * 10 + 2);  // about ten a second at most
    // A folder address redirected to its slash form is one address, fetched and delivered.
    ASSERT_NE(rec.page("/folder/"), nullptr);
    EXPECT_EQ(rec.page("/folder/")->getRequestedLinkUrl(), site.url("/folder"));

    // Nothing requested twice, nothing outside the site, no other scheme.
    auto hits = site.hits();
    EXPECT_EQ(duplicates(hits), std::vector<std::string>{});
    EXPECT_EQ(site.outsideHits(), std::vector<std::string>{});
    // Both spellings are met: the home page links /p/5/, while /p/2 links its child as /p/5.
    // Whichever comes first may be requested, but the two together only once.
    int slashForms = static_cast<int>(std::count(hits.begin(), hits.end(), "/p/5")) +
                     static_cast<int>(std::count(hits.begin(), hits.end(), "/p/5/"));
    EXPECT_EQ(slashForms, 1);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/x/../p/7"), 0);
    // The redirect loop is followed once round and ends; the redirect's target counts as seen.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/loop/a"), 1);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/loop/b"), 1);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/p/9"), 1);
    EXPECT_EQ(rec.page("/r/to-p9"), nullptr);
    ASSERT_NE(rec.page("/p/9"), nullptr);
    // The home page reaches page 9 through the redirect, while direct links to it are on deeper
    // pages such as /p/4. The page therefore keeps the redirect as its requested address, and the
    // later links cause no second request.
    EXPECT_EQ(rec.page("/p/9")->getRequestedLinkUrl(), site.url("/r/to-p9"));
    // A non-HTML file is requested but not delivered; an error page is not delivered.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/doc.pdf"), 1);
    EXPECT_EQ(rec.page("/doc.pdf"), nullptr);
    EXPECT_EQ(rec.page("/missing"), nullptr);

    // Images of the site once each; the other host's image is not fetched (internal only).
    ASSERT_EQ(rec.images.size(), 1u);
    EXPECT_EQ(rec.images[0]->getActualLinkUrl(), site.url("/img/a.png"));
    ASSERT_NE(rec.images[0]->getData(), nullptr);
    EXPECT_EQ(rec.images[0]->getData()->substr(0, 4), "\x89PNG");

    // Each page carries its own encoding; the engine's is the starting page's.
    ASSERT_NE(rec.page("/latin1.html"), nullptr);
    EXPECT_EQ(rec.page("/latin1.html")->getDetectedEncoding(), platform::enc::ISOLatin1);
    EXPECT_EQ(*rec.page("/latin1.html")->getData(), "<html><body><p>caf\xe9 cr\xe8me</p></body></html>");
    EXPECT_EQ(rec.page("/utf8")->getDetectedEncoding(), platform::enc::UTF8);
    EXPECT_EQ(hub->getDetectedEncoding(), platform::enc::UTF8);
    // Unless asked to, the workers deliver pages as fetched.
    for (const auto& l : rec.pages) EXPECT_FALSE(l->hasConversion()) << l->getActualLinkUrl();

    // Counts: every known address checked.
    EXPECT_EQ(hub->getCheckedLinkCount(), hub->getTotalLinkCount());
    // One request per known address, plus the second hop of the folder redirect, which
    // completes an address already known.
    EXPECT_EQ(hub->getTotalLinkCount() + 1, static_cast<std::int64_t>(hits.size()));
    EXPECT_TRUE(hub->isFinished());

    // A second go, and pause or continue after the finish, change nothing.
    hub->go();
    hub->stop();
    hub->continueCrawl();
    pumpFor(200ms);
    EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 1);
    EXPECT_EQ(rec.count(engine::kCrawlDidStop), 0);
    EXPECT_EQ(rec.count(engine::kCrawlWillContinue), 0);
    EXPECT_EQ(site.hits().size(), hits.size());
}

// Asked to convert, the workers deliver every page with its Markdown, the same as a conversion
// of the page's bytes on its own with the crawl's options, also for pages at the last level,
// whose links are not walked.
TEST_F(EngineCrawl, PagesArriveConvertedWhenAsked) {
    TestSite site(30);
    set("levelsLimit", std::int64_t{1});
    set("loadImages", false);
    Recorder rec;
    auto hub = engine::CorvHub::initWithStartingUrl(site.url("/"));
    rec.hub = hub.get();
    engine::PageConversion conversion;
    conversion.toMarkdown = true;
    conversion.options.includeLinksInMarkdown = false;  // not what the store holds
    // The conversion has to be set between creating the hub and go(), which is why this test does
    // not use crawl().
    hub->setPageConversion(conversion);
    hub->go();
    ASSERT_TRUE(pumpUntil([&] { return rec.count(engine::kCrawlDidFinish) > 0; }));
    // Keeps the loop below from passing on an empty list. With one level, the model of the site
    // has 14 pages: the home page and 13 linked from it.
    ASSERT_GT(rec.pages.size(), 5u);
    for (const auto& l : rec.pages) {
        SCOPED_TRACE(l->getActualLinkUrl());
        ASSERT_TRUE(l->hasConversion());
        ASSERT_NE(l->getMarkdown(), nullptr);
        EXPECT_EQ(*l->getMarkdown(),
                  converter::convertToMarkdown(*l->getData(), l->getDetectedEncoding(), conversion.options).value());
    }
    ASSERT_NE(rec.page("/latin1.html"), nullptr);
    // The page was sent with one byte for each accented letter, so finding the two-byte forms
    // shows that the Markdown is UTF-8 and that the page's own encoding was used.
    EXPECT_NE(rec.page("/latin1.html")->getMarkdown()->find("caf\xc3\xa9 cr\xc3\xa8me"), std::string::npos);
    EXPECT_NE(rec.page("/utf8"), nullptr);  // a page of the last level
}

TEST_F(EngineCrawl, PagesAboveTheSizeLimitAreSkipped) {
    TestSite site(3);
    site.setHome("<a href=\"/big\">big</a><a href=\"/big-chunked\">chunked</a><a href=\"/p/0\">ok</a>");
    platform::LogCapture log;
    Recorder rec;
    auto hub = crawl(site.url("/"), rec);
    EXPECT_EQ(rec.page("/big"), nullptr);
    EXPECT_EQ(rec.page("/big-chunked"), nullptr);
    EXPECT_TRUE(log.contains("skipped " + site.url("/big") + ": larger than 64 MB"));
    EXPECT_TRUE(log.contains("skipped " + site.url("/big-chunked") + ": larger than 64 MB"));
    // Page 2 is reached through /p/0, so the crawl went on after the two oversized pages. The
    // counts below show that a skipped page still counts as checked.
    EXPECT_NE(rec.page("/p/2"), nullptr);
    EXPECT_EQ(hub->getCheckedLinkCount(), hub->getTotalLinkCount());
}

TEST_F(EngineCrawl, ImagesFromOtherHostsWhenNotInternalOnly) {
    TestSite site(3);
    set("internalOnly", false);
    Recorder rec;
    crawl(site.url("/"), rec);
    // Only the image comes from the other host; its pages stay out of the crawl.
    EXPECT_EQ(site.outsideHits(), std::vector<std::string>{"/img/off.gif"});
    std::set<std::string> images;
    for (const auto& i : rec.images) images.insert(i->getActualLinkUrl());
    EXPECT_EQ(images, (std::set<std::string>{site.url("/img/a.png"), site.outsideUrl("/img/off.gif")}));
}

TEST_F(EngineCrawl, ImageMatchAndImagesOff) {
    {
        TestSite site(3);
        set("downloadImageMatch", std::string("nothing-like-this"));
        Recorder rec;
        crawl(site.url("/"), rec);
        EXPECT_TRUE(rec.images.empty());
        auto hits = site.hits();
        // The pattern fits no image address, so the image must not even be requested; fetching it
        // and then throwing it away would fail here.
        EXPECT_EQ(std::count(hits.begin(), hits.end(), "/img/a.png"), 0);
    }
    {
        TestSite site(3);
        set("downloadImageMatch", std::string(""));
        set("loadImages", false);
        Recorder rec;
        crawl(site.url("/"), rec);
        EXPECT_TRUE(rec.images.empty());
        auto hits = site.hits();
        EXPECT_EQ(std::count(hits.begin(), hits.end(), "/img/a.png"), 0);
    }
}

TEST_F(EngineCrawl, LevelsLimitIsExact) {
    TestSite site(300);
    set("loadImages", false);
    // Limit 0 leaves only the starting page, and limit 1 adds the pages it links to. Page 9
    // belongs to level 1 although a redirect leads to it, so following a redirect must not cost a
    // level. Each round has a fresh Recorder, while the site is shared.
    for (int limit : {0, 1, 3}) {
        set("levelsLimit", std::int64_t{limit});
        site.setRobots("");
        Recorder rec;
        crawl(site.url("/"), rec);
        std::multiset<std::string> expected;
        for (const auto& [path, level] : site.pageLevels()) {
            if (level <= limit) expected.insert(path);
        }
        EXPECT_EQ(rec.pagePaths(), expected) << "levelsLimit " << limit;
        for (const auto& p : rec.pages) {
            auto u = platform::Url::parseAbsolute(p->getActualLinkUrl());
            std::string path = u->path();
            if (path.size() > 1 && path.back() == '/') path.pop_back();
            // The slash was dropped above because the keys of pageLevels() have none. at() throws
            // for a page outside the model instead of quietly giving it level 0.
            EXPECT_EQ(p->getLevel(), site.pageLevels().at(path)) << path;
        }
    }
}

// Links that differ in their fragment only are one address; a link whose address is too long
// to take (here through its fragment, on a page with a long address) keeps no shorter link to
// the same page from being followed.
TEST_F(EngineCrawl, FragmentsNameOneAddressAndAnOverlongLinkHidesNoOther) {
    TestSite site(10);
    set("loadImages", false);
    set("levelsLimit", std::int64_t{1});
    site.setDeepPage("<a href=\"b#" + std::string(990, 'x') + "\">long</a><a href=\"b\">b</a>"
                     "<a href=\"c#one\">one</a><a href=\"c#two\">two</a><a href=\"c\">c</a>");
    // The folder's path is 7307 characters long. The plain link to b makes 7308, and the one with
    // its fragment 8299, both before scheme and host are added. Each page below /deep/ has the
    // same links, and relative ones stay in this folder.
    const std::string folder = "/deep/" + std::string(7300, 'd') + "/";
    Recorder rec;
    crawl(site.url(folder + "a"), rec);
    EXPECT_EQ(rec.pagePaths(), (std::multiset<std::string>{folder + "a", folder + "b", folder + "c"}));
    auto hits = site.hits();
    EXPECT_EQ(std::count(hits.begin(), hits.end(), folder + "b"), 1);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), folder + "c"), 1);
}

TEST_F(EngineCrawl, LinksLimitIsExact) {
    TestSite site(300);
    set("linksLimit", std::int64_t{25});
    Recorder rec;
    auto hub = crawl(site.url("/"), rec);
    EXPECT_EQ(hub->getTotalLinkCount(), 25);
    EXPECT_EQ(hub->getCheckedLinkCount(), 25);
    auto hits = site.hits();
    // Zero or one, depending on whether /folder was among the 25 addresses taken. Its second
    // request completes an address already counted, so it must not count against the limit.
    auto folderHops = std::count(hits.begin(), hits.end(), "/folder/");  // completes "/folder"
    EXPECT_EQ(hits.size() - static_cast<std::size_t>(folderHops), 25u);
    // Fewer deliveries than addresses are fine: a redirect, the PDF or a missing page uses up one
    // of the 25 without giving a page or an image.
    EXPECT_LE(rec.pages.size() + rec.images.size(), 25u);
    EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 1);
}

TEST_F(EngineCrawl, ObeysRobotsTxt) {
    TestSite site(20);
    // The first group forbids everything, so pages arrive only if the crawler obeys the Googlebot
    // group instead. Within that group, the longer Allow for /private/open wins over the Disallow
    // for /private/. The last rule tests the * wildcard and the $ that ties it to the end of the
    // path.
    site.setRobots(
        "User-agent: *\nDisallow: /\n\n"
        "User-agent: Googlebot\nDisallow: /private/\nAllow: /private/open\nDisallow: /*.pdf$\n");
    set("observeRobotsTxt", true);
    Recorder rec;
    crawl(site.url("/"), rec);
    auto hits = site.hits();
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front(), "/robots.txt");
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/private/secret"), 0);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/doc.pdf"), 0);
    EXPECT_NE(rec.page("/private/open"), nullptr);
    EXPECT_NE(rec.page("/p/3"), nullptr);
}

TEST_F(EngineCrawl, RobotsTxtThatAllowsNothing) {
    // Forbidding everything, or failing with a server error, leaves an empty crawl; a missing
    // robots.txt allows everything.
    struct Case { const char* text; int status; bool crawls; };
    const Case cases[] = {
        {"User-agent: *\nDisallow: /\n", 200, false},
        {"broken", 500, false},
        {"gone", 404, true},
    };
    for (const auto& c : cases) {
        TestSite site(5);
        site.setRobots(c.text, c.status);
        set("observeRobotsTxt", true);
        Recorder rec;
        auto hub = crawl(site.url("/"), rec);
        EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 1);
        if (c.crawls) {
            EXPECT_NE(rec.page("/p/4"), nullptr) << c.status;
        } else {
            // Not even the starting page may be requested, and the total of 0 shows that it was
            // never taken up as a known address. The crawl still has to post its finish.
            EXPECT_EQ(site.hits(), std::vector<std::string>{"/robots.txt"}) << c.status;
            EXPECT_TRUE(rec.pages.empty());
            EXPECT_EQ(hub->getTotalLinkCount(), 0);
        }
    }
}

TEST_F(EngineCrawl, RedirectChainsEndAfterTwentyHops) {
    TestSite site(1);
    site.setHome("<a href=\"/chain/0\">chain</a>");
    platform::LogCapture log;
    Recorder rec;
    auto hub = crawl(site.url("/"), rec);
    auto hits = site.hits();
    // The first request and 20 followed redirects make 21, from /chain/0 to /chain/20. The
    // redirect that /chain/20 answers with would be the twenty-first and is not followed.
    EXPECT_EQ(std::count_if(hits.begin(), hits.end(), [](const std::string& h) { return h.rfind("/chain/", 0) == 0; }), 21);
    EXPECT_EQ(rec.page("/chain/30"), nullptr);
    EXPECT_TRUE(log.contains("more than 20 redirects"));
    EXPECT_EQ(hub->getCheckedLinkCount(), hub->getTotalLinkCount());
}

TEST_F(EngineCrawl, NofollowLinksAreNotFollowedWhenAsked) {
    TestSite site(5);
    set("dontFollowNofollowLinks", true);
    Recorder rec;
    crawl(site.url("/"), rec);
    auto hits = site.hits();
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/nf"), 0);
    EXPECT_NE(rec.page("/utf8"), nullptr);
}

TEST_F(EngineCrawl, QueryRules) {
    const std::string links =
        "<a href=\"/q?x=1\">1</a><a href=\"/q?x=2\">2</a>"
        "<a href=\"/s?sid=1&amp;k=v\">s1</a><a href=\"/s?k=v&amp;sid=2\">s2</a>";
    struct Case { bool trim; bool sessid; std::vector<std::string> expected; };
    // In the first case both /s links come out with k before sid, so the parameters are put in
    // order by name. Trimming drops the whole query and leaves one address for each path. Without
    // sid, the two /s links are the same address and are requested once, while the /q links keep
    // their differing x.
    const Case cases[] = {
        {false, false, {"/q?x=1", "/q?x=2", "/s?k=v&sid=1", "/s?k=v&sid=2"}},
        {true, false, {"/q", "/s"}},
        {false, true, {"/q?x=1", "/q?x=2", "/s?k=v"}},
    };
    for (const auto& c : cases) {
        TestSite site(1);
        site.setHome(links);
        set("trimQuery", c.trim);
        set("ignoreSessid", c.sessid);
        set("sessidParam", std::string("sid"));
        set("levelsLimit", std::int64_t{1});
        Recorder rec;
        crawl(site.url("/"), rec);
        std::vector<std::string> got = site.requestsWithQuery();
        // Takes out the starting page, which is requested in every case. The rest is sorted
        // because the order in which requests arrive is not fixed.
        got.erase(std::remove(got.begin(), got.end(), "/"), got.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << "trimQuery " << c.trim << " ignoreSessid " << c.sessid;
    }
}

TEST_F(EngineCrawl, PauseStopsNewRequestsAndContinueResumes) {
    TestSite site(80);
    // The delay and the two threads keep the crawl of 80 pages running long enough to be paused in
    // the middle.
    site.setPageDelay(20ms);
    set("numberOfThreads", std::int64_t{2});
    set("loadImages", false);
    Recorder rec;
    auto hub = engine::CorvHub::initWithStartingUrl(site.url("/"));
    rec.hub = hub.get();
    hub->go();
    ASSERT_TRUE(pumpUntil([&] { return rec.pages.size() >= 5; }));
    hub->stop();
    EXPECT_TRUE(hub->isPaused());
    ASSERT_TRUE(pumpUntil([&] { return rec.count(engine::kCrawlDidStop) == 1; }, 5));
    pumpFor(300ms);  // transfers in flight finish and are delivered
    // Both numbers are taken only after requests already under way have ended, so any growth in
    // the next half second means that a new request was started or a page was held back.
    auto atPause = site.hits().size();
    auto deliveredAtPause = rec.pages.size();
    pumpFor(500ms);
    EXPECT_EQ(site.hits().size(), atPause) << "requests while paused";
    EXPECT_EQ(rec.pages.size(), deliveredAtPause);
    EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 0);
    hub->stop();  // already paused: nothing more
    hub->continueCrawl();
    ASSERT_TRUE(pumpUntil([&] { return rec.count(engine::kCrawlDidFinish) == 1; }));
    pumpFor(50ms);
    // The second stop() must post nothing, and one continueCrawl() is enough after two stops. The
    // comparison that follows shows that the pause neither lost a page nor had one fetched again.
    EXPECT_EQ(rec.count(engine::kCrawlDidStop), 1);
    EXPECT_EQ(rec.count(engine::kCrawlWillContinue), 1);
    std::multiset<std::string> expected;
    for (const auto& [path, level] : site.pageLevels()) expected.insert(path);
    EXPECT_EQ(rec.pagePaths(), expected);
    EXPECT_EQ(duplicates(site.hits()), std::vector<std::string>{});
}

TEST_F(EngineCrawl, FetchingWaitsForASlowMainThread) {
    TestSite site(900);
    set("loadImages", false);
    Recorder rec;
    auto hub = engine::CorvHub::initWithStartingUrl(site.url("/"));
    rec.hub = hub.get();
    hub->go();
    // The main thread does nothing for a while: fetching must stop well short of the site.
    std::this_thread::sleep_for(1500ms);
    auto whileBlocked = site.hits().size();
    // The upper bound shows that undelivered pages hold the fetching back, as the site has more
    // than 900 pages. The lower one shows that the crawl was really running and not just slow to
    // start.
    EXPECT_LT(whileBlocked, 500u);
    EXPECT_GT(whileBlocked, 50u);
    ASSERT_TRUE(pumpUntil([&] { return rec.count(engine::kCrawlDidFinish) == 1; }));
    EXPECT_EQ(rec.pagePaths().size(), site.pageLevels().size());
}

TEST_F(EngineCrawl, NothingIsDeliveredForADestroyedHub) {
    TestSite site(200);
    Recorder rec;
    {
        auto hub = engine::CorvHub::initWithStartingUrl(site.url("/"));
        hub->go();
        std::this_thread::sleep_for(300ms);  // deliveries pile up on the main loop
        hub->stop();
    }
    // Without something still queued when the hub goes away, the check below would pass without
    // testing anything. The recorder is never given the hub, which is gone by the time the main
    // loop runs.
    EXPECT_GT(platform::MainLoop::main().pendingCount(), 0u);
    pumpFor(300ms);
    EXPECT_TRUE(rec.counts.empty());
}

TEST_F(EngineCrawl, SlowPageTimesOutWithoutHoldingUpTheRest) {
    TestSite site(30);
    // Well above the one second time-out set below, so both tries fail, while the other pages
    // answer at once.
    site.slowDelay = 2500ms;
    set("timeout", std::int64_t{1});
    platform::LogCapture log;
    Recorder rec;
    auto hub = crawl(site.url("/"), rec);
    EXPECT_EQ(rec.page("/slow"), nullptr);
    EXPECT_TRUE(log.contains("unable to load " + site.url("/slow")));
    // A time-out is tried once more, then given up.
    auto hits = site.hits();
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/slow"), 2);
    EXPECT_GE(hub->getRetriedCount(), 1);
    EXPECT_GE(hub->getFailedCount(), 1);
    EXPECT_NE(rec.page("/p/29"), nullptr);
    EXPECT_EQ(hub->getCheckedLinkCount(), hub->getTotalLinkCount());
}

TEST_F(EngineCrawl, DelayAndRequestRateSpaceTheRequests) {
    struct Case { const char* name; double delay; bool limit; std::int64_t rpm; std::int64_t threads; };
    // Both cases come to 250 ms between requests: the first as a plain delay with one thread, the
    // second as 240 a minute, which is 4 a second shared by six threads.
    const Case cases[] = {
        {"delay", 0.25, false, 2000, 1},
        {"maxRPM", 0.0, true, 240, 6},  // 4 a second in all, whatever the threads
    };
    for (const auto& c : cases) {
        TestSite site(4);
        set("loadImages", false);
        set("levelsLimit", std::int64_t{1});
        set("delay", c.delay);
        set("limitRPM", c.limit);
        set("maxRPM", c.rpm);
        set("numberOfThreads", c.threads);
        // With one level, the crawl makes exactly five requests: the home page and these four.
        site.setHome("<a href=\"/p/0\">0</a><a href=\"/p/1\">1</a><a href=\"/p/2\">2</a><a href=\"/p/3\">3</a>");
        Recorder rec;
        crawl(site.url("/"), rec);
        auto times = site.hitTimes();
        ASSERT_EQ(times.size(), 5u) << c.name;
        std::sort(times.begin(), times.end());
        // Spacing is decided when a request starts; arrival at the server adds some jitter
        // (the first one also opens the connection, and a sanitizer build on a busy machine
        // delays some arrivals by more than 100 ms), so each gap is allowed some slack; the
        // span below holds the rate itself.
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], 100ms) << c.name << " request " << i;
        }
        // From the second request on, so the first one's connection set-up does not shorten it.
        EXPECT_GE(times.back() - times[1], 3 * 250ms - 60ms) << c.name;
    }
}

TEST_F(EngineCrawl, LocalFolderTree) {
    namespace fs = std::filesystem;
    fs::path outer = testsupport::makeTempDir("local");
    fs::path root = outer / "site";
    fs::create_directories(root / "sub");
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
    write(outer / "outside.html", "<a href=\"site/index.html\">in</a>");
    write(root / "index.html",
          "<a href=\"a.html\">a</a><a href=\"sub/\">folder</a><a href=\"../outside.html\">out</a>"
          "<a href=\"" + platform::Url::fileUrlForPath((outer / "outside.html").string()).absoluteString() + "\">abs</a>"
          "<a href=\"http://127.0.0.1:1/web\">web</a><a href=\"notes.txt\">text</a><img src=\"pic.png\">"
          "<a href=\"with%20space.htm\">space</a><a href=\"link/\">symlink</a>");
    write(root / "a.html", "<a href=\"index.html\">home</a><a href=\"missing.html\">gone</a>");
    write(root / "sub" / "index.html", "<a href=\"../a.html\">a</a>");
    write(root / "notes.txt", "plain text");
    write(root / "pic.png", "PNGDATA");
    write(root / "with space.htm", "spaced");
    // A third way out of the folder, beside the relative and the absolute link to outside.html.
    // The path of the link itself lies inside the root, so only resolving it shows where it leads.
    fs::create_directory_symlink(outer, root / "link");  // leads outside the folder

    Recorder rec;
    platform::LogCapture log;
    crawl(platform::Url::fileUrlForPath(root.string()).absoluteString(), rec);
    std::set<std::string> pages;
    // filePath() turns the address back into a path on disk, so with%20space.htm matches the file
    // with a space in its name. The folder link sub/ is expected as the index.html inside it.
    for (const auto& l : rec.pages) pages.insert(*platform::Url::parseAbsolute(l->getActualLinkUrl())->filePath());
    EXPECT_EQ(pages, (std::set<std::string>{(root / "index.html").string(), (root / "a.html").string(),
                                            (root / "sub" / "index.html").string(),
                                            (root / "with space.htm").string()}));
    ASSERT_EQ(rec.images.size(), 1u);
    EXPECT_EQ(*rec.images[0]->getData(), "PNGDATA");
    EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 1);
}

TEST_F(EngineCrawl, UnusableStartingAddressFinishesAtOnce) {
    // One text that is no address, two schemes that are not crawled, and a folder that does not
    // exist. Each must still post the finish notification, because callers such as crawl() wait
    // for it.
    for (const char* start : {"not an address", "ftp://127.0.0.1/", "mailto:x@y.z", "file:///no/such/folder/x"}) {
        Recorder rec;
        platform::LogCapture log;
        auto hub = crawl(start, rec);
        EXPECT_EQ(rec.count(engine::kCrawlDidFinish), 1) << start;
        EXPECT_TRUE(rec.pages.empty());
        EXPECT_EQ(hub->getTotalLinkCount(), 0);
        EXPECT_TRUE(log.contains("cannot crawl")) << start;
    }
}

TEST_F(EngineCrawl, LineBreaksInTheUserAgentCannotAddHeaders) {
    TestSite site(3);
    set("userAgentString", std::string("Agent\r\nX-Injected: 1"));
    Recorder rec;
    auto hub = crawl(site.url("/"), rec);
    EXPECT_NE(rec.page("/p/2"), nullptr);
    EXPECT_FALSE(site.sawInjectedHeader());
    // The carriage return and the line feed each become a space, hence the two spaces. The whole
    // set is compared, so every request has to carry this one value, not only those for pages.
    EXPECT_EQ(site.userAgents(), std::set<std::string>{"Agent  X-Injected: 1"});
}

TEST_F(EngineCrawl, BusyAnswersAreTriedAgainAfterRetryAfterWhileTheSiteWaits) {
    TestSite site(40);
    site.setBusyAnswers(2);
    site.setHome("<a href=\"/busy\">busy</a> <a href=\"/always-busy\">always</a> <a href=\"/p/0\">pages</a>");
    platform::LogCapture log;
    Recorder rec;
    auto hub = crawl(site.url("/"), rec);
    // Two 503s, then the page; the 429 four times (three more tries), then given up.
    EXPECT_NE(rec.page("/busy"), nullptr);
    EXPECT_EQ(rec.page("/always-busy"), nullptr);
    auto hits = site.hits();
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/busy"), 3);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/always-busy"), 4);
    // Two more tries for /busy and three for /always-busy. Only the latter counts as failed, since
    // /busy gave its page in the end.
    EXPECT_EQ(hub->getRetriedCount(), 2 + 3);
    EXPECT_EQ(hub->getFailedCount(), 1);
    EXPECT_NE(rec.page("/p/39"), nullptr);
    EXPECT_EQ(hub->getCheckedLinkCount(), hub->getTotalLinkCount());
    // While the site asked for a second, no request of any page started.
    auto times = site.hitTimes();
    auto first = std::find(hits.begin(), hits.end(), "/busy") - hits.begin();
    // The window starts 150 ms after the first 503, leaving time for requests already on their
    // way, and ends before the second is over. Requests for every path are counted, so the wait
    // has to hold for the whole site and not just for /busy.
    const auto from = times[static_cast<std::size_t>(first)] + 150ms, to = times[static_cast<std::size_t>(first)] + 850ms;
    EXPECT_EQ(std::count_if(times.begin(), times.end(), [&](Clock::time_point t) { return t > from && t < to; }), 0);
}

TEST(RetryAfter, SecondsAndHttpDatesWithinTheCap) {
    const std::time_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case { const char* value; std::optional<long> seconds; };
    // The time is passed in, so dates give fixed results: 08:49:47 is 10 seconds after now, and a
    // date already past gives 0. The three date forms are those HTTP allows. 121, a very long
    // number and a date one day ahead all come down to 120. A negative number or other text gives
    // no value, which is not the same as a wait of 0.
    const Case cases[] = {
        {"0", 0}, {" 7 ", 7}, {"120", 120}, {"121", 120}, {"99999999999999", 120},
        {"Sun, 06 Nov 1994 08:49:47 GMT", 10}, {"Sunday, 06-Nov-94 08:50:37 GMT", 60},
        {"Sun Nov  6 08:49:40 1994", 3}, {"Sun, 06 Nov 1994 08:00:00 GMT", 0}, {"Mon, 07 Nov 1994 08:49:37 GMT", 120},
        {"", std::nullopt}, {"-5", std::nullopt}, {"soon", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = engine::parseRetryAfter(c.value, now);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.value;
        if (got) {
            EXPECT_EQ(got->count(), *c.seconds) << c.value;
        }
    }
}

TEST_F(EngineCrawl, TheReasonTheStartingPageGaveNothingIsKept) {
    struct Case { const char* start; const char* robots; int robotsStatus; const char* reason; };
    const Case cases[] = {
        {"/e500", "", 200, "unable to load {start}: status 500"},
        {"/r/out", "", 200, "not following the redirect from {start} to"},
        {"/", "broken", 500, "robots.txt at {site}/robots.txt could not be read (status 500)"},
        {"/", "User-agent: *\nDisallow: /\n", 200, "the starting page {start} is excluded by robots.txt"},
        {"/doc.pdf", "", 200, "the starting page {start} is not HTML (application/pdf)"},
    };
    for (const auto& c : cases) {
        TestSite site(3);
        // Cases with an empty robots text leave the setting off, so for them robots.txt plays no
        // part.
        if (*c.robots) {
            site.setRobots(c.robots, c.robotsStatus);
            set("observeRobotsTxt", true);
        }
        Recorder rec;
        auto hub = crawl(site.url(c.start), rec);
        // The port is known only once the site runs, so the table has placeholders that are filled
        // in here. {site} becomes the address without a trailing slash, because the text goes on
        // with /robots.txt.
        std::string expected = std::regex_replace(c.reason, std::regex("\\{start\\}"), site.url(c.start));
        expected = std::regex_replace(expected, std::regex("\\{site\\}"), site.url(""));
        EXPECT_TRUE(rec.pages.empty()) << c.start;
        // Looks for a part of the reason, not the whole: the one for a refused redirect goes on
        // with the address it leads to, which the table does not give.
        EXPECT_NE(hub->getStartFailure().find(expected), std::string::npos) << hub->getStartFailure() << " / " << expected;
        // Keeps observeRobotsTxt from carrying over into the next case. It also clears what SetUp
        // set, so loadImages has to be set again.
        settings().clearOverrides();
        set("loadImages", true);
    }
    // A crawl that archives its start has no such reason.
    TestSite site(3);
    Recorder rec;
    EXPECT_EQ(crawl(site.url("/"), rec)->getStartFailure(), "");
}
