/*
 * Keeps the public face of a crawl thin: apart from trimming the address and grouping the engine's
 * states into yes-or-no answers, the calls go straight to one CrawlEngine. Making a hub starts no
 * thread; go() does that, and destroying the hub shuts the engine down.
 */
#include "engine/CorvHub.h"

#include "engine/CrawlEngine.h"
#include "platform/Text.h"

namespace engine {

CorvLink::CorvLink(std::string actualUrl, std::string requestedUrl, std::shared_ptr<const std::string> data,
                   std::string contentType, long statusCode, platform::StringEncoding encoding, int level,
                   bool isImage, std::shared_ptr<const ConvertedPage> converted)
    : actualUrl_(std::move(actualUrl)),
      requestedUrl_(std::move(requestedUrl)),
      data_(std::move(data)),
      contentType_(std::move(contentType)),
      statusCode_(statusCode),
      encoding_(encoding),
      level_(level),
      isImage_(isImage),
      converted_(std::move(converted)) {}

std::shared_ptr<CorvHub> CorvHub::initWithStartingUrl(std::string_view url) {
    // Plain new because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<CorvHub>(new CorvHub(std::string(platform::asciiTrimmed(url))));
}

CorvHub::CorvHub(std::string url) : engine_(std::make_shared<CrawlEngine>(std::move(url))) {}

// Blocks until the engine's threads have been joined, so a worker's current page is finished
// first. It must not run on one of those threads, which would then wait for itself.
CorvHub::~CorvHub() { engine_->shutdown(); }

void CorvHub::setPageConversion(PageConversion conversion) { engine_->setPageConversion(conversion); }
void CorvHub::go() { engine_->go(); }
void CorvHub::stop() { engine_->stop(); }
void CorvHub::continueCrawl() { engine_->continueCrawl(); }

std::int64_t CorvHub::getCheckedLinkCount() const { return engine_->checkedCount(); }
std::int64_t CorvHub::getTotalLinkCount() const { return engine_->totalCount(); }
platform::StringEncoding CorvHub::getDetectedEncoding() const { return engine_->startingPageEncoding(); }
std::int64_t CorvHub::getRetriedCount() const { return engine_->retriedCount(); }
std::int64_t CorvHub::getFailedCount() const { return engine_->failedCount(); }
std::string CorvHub::getStartFailure() const { return engine_->startFailure(); }

bool CorvHub::isRunning() const {
    // Read once, so both comparisons see the same state even when another thread changes it in
    // between. Idle and ShutDown give false.
    auto s = engine_->state();
    return s == CrawlEngine::State::Running || s == CrawlEngine::State::Paused;
}
bool CorvHub::isPaused() const { return engine_->state() == CrawlEngine::State::Paused; }
bool CorvHub::isFinished() const { return engine_->state() == CrawlEngine::State::Finished; }
const std::string& CorvHub::getStartingUrl() const { return engine_->startingUrl(); }

}  // namespace engine
