// Built when the crawl workflow is not part of the program: the window has no crawl half.
#include "app/CrawlSide.h"

namespace app {
std::unique_ptr<CrawlSide> makeCrawlSide(AppDelegate&) { return nullptr; }
}  // namespace app
