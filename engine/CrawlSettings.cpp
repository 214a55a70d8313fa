/*
 * Turns the stored preferences into one CrawlSettings value, copied out key by key, so the crawl
 * reads plain fields instead of the store. Numbers are forced into a workable range on the way in.
 * Flags and strings are taken as stored, apart from the default file name, which is replaced when
 * it could not name a single file.
 */
#include "engine/CrawlSettings.h"

#include "engine/Limits.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cmath>

namespace engine {

CrawlSettings CrawlSettings::fromStore(const platform::Settings& s) {
    CrawlSettings c;
    // The clamp works on 64 bits and comes before the narrowing cast, so a huge stored number
    // cannot wrap into a small or negative int. A stored 0 becomes 1 and 500 becomes
    // kMaxTransfers, 64.
    c.numberOfThreads = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey(platform::keys::numberOfThreads), 1, kMaxTransfers));
    c.timeoutSeconds = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey(platform::keys::timeout), 0, 24 * 3600));
    double delay = s.doubleForKey(platform::keys::delay);
    // A NaN would pass through std::clamp unchanged, since its comparisons are false, so
    // finiteness is tested first. Infinity therefore gives 0, not 3600.
    c.delaySeconds = std::isfinite(delay) ? std::clamp(delay, 0.0, 3600.0) : 0.0;
    c.limitRPM = s.boolForKey(platform::keys::limitRPM);
    c.maxRPM = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey(platform::keys::maxRPM), 1, 1000000));
    c.userAgent = s.stringValue(platform::keys::userAgentString);
    c.internalOnly = s.boolForKey(platform::keys::internalOnly);
    c.followSubdomains = s.boolForKey(platform::keys::followSubdomains);
    // A limit below zero means the same as zero: the starting page only.
    c.levelsLimit = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey(platform::keys::levelsLimit), 0, 1000000));
    // The starting page is always known, so at least one address.
    c.linksLimit = std::max<std::int64_t>(s.integerForKey(platform::keys::linksLimit), 1);
    c.shouldIgnoreSlash = s.boolForKey(platform::keys::shouldIgnoreSlash);
    c.trimQuery = s.boolForKey(platform::keys::trimQuery);
    c.ignoreSessid = s.boolForKey(platform::keys::ignoreSessid);
    c.sessidParam = s.stringValue(platform::keys::sessidParam);
    c.dontFollowNofollowLinks = s.boolForKey(platform::keys::dontFollowNofollowLinks);
    c.observeRobotsTxt = s.boolForKey(platform::keys::observeRobotsTxt);
    c.loadImages = s.boolForKey(platform::keys::loadImages);
    c.downloadImageMatch = s.stringValue(platform::keys::downloadImageMatch);
    c.defaultLocalFileName = s.stringValue(platform::keys::defaultLocalFileName);
    // The name must be one path component: "a/b.html", "..", "." and an empty string all fall
    // back.
    if (c.defaultLocalFileName.empty() || c.defaultLocalFileName.find('/') != std::string::npos ||
        c.defaultLocalFileName == "." || c.defaultLocalFileName == "..") {
        c.defaultLocalFileName = "index.html";
    }
    c.conversion = converter::optionsFrom(s);
    return c;
}

}  // namespace engine
