// The crawl engine: walks a site on its own threads with libcurl and reports what it finds
// through the default notification centre. Every notification is delivered on the main thread.
#pragma once

#include "converter/Options.h"
#include "converter/WrittenTargets.h"
#include "platform/Encoding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Notification names. The object of "CorvUrlHasData" and "CorvUrlHasImageData" is a
// std::shared_ptr<const engine::CorvLink>; the others carry no object.
inline constexpr const char* kDidUpdateLink = "CorvDidUpdateLink";
inline constexpr const char* kUrlHasData = "CorvUrlHasData";
inline constexpr const char* kUrlHasImageData = "CorvUrlHasImageData";
inline constexpr const char* kCrawlDidStop = "CorvCrawlDidStop";
inline constexpr const char* kCrawlWillContinue = "CorvCrawlWillContinue";
inline constexpr const char* kCrawlDidFinish = "CorvCrawlDidFinish";

// What the page workers make of every page besides finding its links. It is fixed when the
// crawl starts, so all pages of one crawl are converted alike, and the main thread only stores
// what the workers made.
struct PageConversion {
    // Convert each page to Markdown on the worker that parsed it for its links, with the same
    // parser (see CorvLink::getMarkdown).
    bool toMarkdown = false;
    // The settings every page of the crawl is converted with.
    converter::Options options;
    // Record where the Markdown holds the targets of the links and images the conversion wrote
    // (converter/WrittenTargets.h); the Markdown is the same either way.
    bool recordTargets = false;
};

// The Markdown a worker made of one page: nothing when the converter gave no text.
struct ConvertedPage {
    std::optional<std::string> markdown;
    // The page grew past what the text extraction takes once its links were written, so it has
    // no text for that reason (and not because it holds none).
    bool tooLarge = false;
    std::vector<converter::WrittenTarget> targets;  // with PageConversion::recordTargets
};

// One fetched page or image, as handed to the main thread. Immutable once posted.
class CorvLink {
public:
    CorvLink(std::string actualUrl, std::string requestedUrl, std::shared_ptr<const std::string> data,
             std::string contentType, long statusCode, platform::StringEncoding encoding, int level,
             bool isImage, std::shared_ptr<const ConvertedPage> converted = nullptr);

    // The address as finally fetched (after redirects).
    const std::string& getActualLinkUrl() const { return actualUrl_; }
    // The address the engine asked for (before redirects).
    const std::string& getRequestedLinkUrl() const { return requestedUrl_; }
    // The fetched bytes; nullptr when absent.
    const std::string* getData() const { return data_.get(); }
    // The encoding detected for this page's bytes (platform numbering; 0 when unknown).
    platform::StringEncoding getDetectedEncoding() const { return encoding_; }
    const std::string& getContentType() const { return contentType_; }
    long getStatusCode() const { return statusCode_; }
    // Clicks from the starting page (0 for the starting page).
    int getLevel() const { return level_; }
    bool isImage() const { return isImage_; }
    // Whether a worker converted this page (PageConversion::toMarkdown, pages of 2 bytes or more).
    bool hasConversion() const { return converted_ != nullptr; }
    // The worker's Markdown (UTF-8) of the page; nullptr when it was not converted or the
    // converter gave no text.
    const std::string* getMarkdown() const {
        return converted_ && converted_->markdown ? &*converted_->markdown : nullptr;
    }
    // Whether the worker found the page too large to convert.
    bool isTooLargeToConvert() const { return converted_ && converted_->tooLarge; }
    // Where getMarkdown() holds the targets the conversion wrote (none unless recorded).
    std::vector<converter::WrittenTarget> getWrittenTargets() const {
        return converted_ ? converted_->targets : std::vector<converter::WrittenTarget>{};
    }

private:
    std::string actualUrl_;
    std::string requestedUrl_;
    std::shared_ptr<const std::string> data_;
    std::string contentType_;
    long statusCode_ = 0;
    platform::StringEncoding encoding_ = 0;
    int level_ = 0;
    bool isImage_ = false;
    std::shared_ptr<const ConvertedPage> converted_;
};

class CrawlEngine;

class CorvHub {
public:
    // A new engine for `url` (trimmed of surrounding white space). Reads no settings yet.
    static std::shared_ptr<CorvHub> initWithStartingUrl(std::string_view url);

    // What the workers do with each page besides finding its links; set before go() (later
    // calls have no effect on a running crawl). By default pages are delivered as fetched.
    void setPageConversion(PageConversion conversion);
    // Starts the crawl with the settings as stored now. A second call does nothing.
    void go();
    // Pauses: no new request starts; transfers in flight finish. "CorvCrawlDidStop" follows.
    void stop();
    // Resumes a paused crawl; "CorvCrawlWillContinue" follows.
    void continueCrawl();

    // Addresses done so far and addresses known so far; both only grow.
    std::int64_t getCheckedLinkCount() const;
    std::int64_t getTotalLinkCount() const;
    // The encoding detected for the starting page (0 until it has been fetched). Each link
    // object carries its own page's encoding, which is the one to decode that page with.
    platform::StringEncoding getDetectedEncoding() const;

    // Requests tried again (a 429 or 503 after its Retry-After, a reset connection or a
    // time-out once) and addresses given up for good (no answer, an error status, too large).
    std::int64_t getRetriedCount() const;
    std::int64_t getFailedCount() const;
    // Why the starting page gave nothing to archive (libcurl's detailed error, the status, the
    // robots.txt rule, a redirect off the site), as logged; "" when it did not fail.
    std::string getStartFailure() const;

    bool isRunning() const;   // started, not finished (paused counts as running)
    bool isPaused() const;
    bool isFinished() const;
    const std::string& getStartingUrl() const;

    // Stops and joins the engine's threads; nothing further is delivered for this engine.
    ~CorvHub();

    CorvHub(const CorvHub&) = delete;
    CorvHub& operator=(const CorvHub&) = delete;

private:
    explicit CorvHub(std::string url);
    std::shared_ptr<CrawlEngine> engine_;
};

}  // namespace engine
