#include "engine/CrawlSettings.h"

#include "engine/Limits.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cmath>

namespace engine {

CrawlSettings CrawlSettings::fromStore(const platform::Settings& s) {
    CrawlSettings c;
    c.numberOfThreads = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey("numberOfThreads"), 1, kMaxTransfers));
    c.timeoutSeconds = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey("timeout"), 0, 24 * 3600));
    double delay = s.doubleForKey("delay");
    c.delaySeconds = std::isfinite(delay) ? std::clamp(delay, 0.0, 3600.0) : 0.0;
    c.limitRPM = s.boolForKey("limitRPM");
    c.maxRPM = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey("maxRPM"), 1, 1000000));
    c.userAgent = s.stringValue("userAgentString");
    c.internalOnly = s.boolForKey("internalOnly");
    c.followSubdomains = s.boolForKey("followSubdomains");
    // A limit below zero means the same as zero: the starting page only.
    c.levelsLimit = static_cast<int>(std::clamp<std::int64_t>(s.integerForKey("levelsLimit"), 0, 1000000));
    // The starting page is always known, so at least one address.
    c.linksLimit = std::max<std::int64_t>(s.integerForKey("linksLimit"), 1);
    c.shouldIgnoreSlash = s.boolForKey("shouldIgnoreSlash");
    c.trimQuery = s.boolForKey("trimQuery");
    c.ignoreSessid = s.boolForKey("ignoreSessid");
    c.sessidParam = s.stringValue("sessidParam");
    c.dontFollowNofollowLinks = s.boolForKey("dontFollowNofollowLinks");
    c.observeRobotsTxt = s.boolForKey("observeRobotsTxt");
    c.loadImages = s.boolForKey("loadImages");
    c.downloadImageMatch = s.stringValue("downloadImageMatch");
    c.defaultLocalFileName = s.stringValue("defaultLocalFileName");
    if (c.defaultLocalFileName.empty() || c.defaultLocalFileName.find('/') != std::string::npos ||
        c.defaultLocalFileName == "." || c.defaultLocalFileName == "..") {
        c.defaultLocalFileName = "index.html";
    }
    c.conversion = converter::optionsFrom(s);
    return c;
}

}  // namespace engine
