/*
 * Checks how recalcDelay turns a requests-per-minute limit and a thread count into a delay,
 * through the values it returns, the settings it writes and the line it logs. Each test fills a
 * settings store of its own in a new temporary folder, calls recalcDelay through a SettingsWriter,
 * then reads the same store back. The last test also opens the settings file a second time, to
 * tell stored values from those that hold for the run only.
 */
#include "crawl/RequestRate.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<platform::Settings> freshStore() {
    auto s = std::make_unique<platform::Settings>(testsupport::makeTempDir("rate") + "/settings.json");
    s->registerDefaults(platform::registeredDefaults());
    return s;
}

struct RateCase {
    int maxRPM, threads;
    const char* delay;
    int k;
    // False means the stored thread count stays as set, even where k differs: 0 threads count as
    // 1, yet the setting remains 0.
    bool threadsWritten;
    int storedMax;
};

TEST(RequestRate, ExampleTable) {
    // The delays fit 60 divided by the whole-number quotient of storedMax and k: 500 / 18 gives
    // 27, and 60 / 27 gives 2.222, not 2.160. A limit of 10 is raised to 30 first, hence 2.000 for
    // one thread.
    const RateCase cases[] = {
        {2000, 12, "0.361", 12, false, 2000}, {240, 12, "3.000", 12, false, 240},
        {60, 12, "3.000", 3, true, 60},       {200, 20, "2.400", 8, true, 200},
        {500, 40, "2.222", 18, true, 500},    {1000, 40, "2.400", 40, false, 1000},
        {30, 50, "6.000", 3, true, 30},       {10, 1, "2.000", 1, false, 30},
        {2000, 0, "0.030", 1, false, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxRPM) + "/" + std::to_string(c.threads));
        auto s = freshStore();
        s->setBool(true, "limitRPM");
        s->setInteger(c.maxRPM, "maxRPM");
        s->setInteger(c.threads, "numberOfThreads");
        platform::LogCapture log;
        crawl::RequestRate r = crawl::recalcDelay(crawl::SettingsWriter(*s));

        std::string line = std::string("delay is set to ") + c.delay + ", max threads is " + std::to_string(c.k) +
                           ", max requests per min is " + std::to_string(c.storedMax);
        EXPECT_TRUE(log.contains(line)) << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_EQ(r.threads, c.k);
        EXPECT_EQ(r.threadsWritten, c.threadsWritten);
        EXPECT_EQ(s->intValue("numberOfThreads"), c.threadsWritten ? c.k : c.threads);
        EXPECT_EQ(s->intValue("maxRPM"), c.storedMax);
        auto delay = s->objectForKey("delay");
        // The variant must hold a float; a double of equal value would fail here.
        ASSERT_TRUE(delay && std::holds_alternative<float>(*delay));
        EXPECT_EQ(std::get<float>(*delay), r.delay);
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.3f", r.delay);
        EXPECT_STREQ(printed, c.delay);
    }
}

TEST(RequestRate, OffResetsTheLimitWithoutALogLine) {
    auto s = freshStore();
    s->setBool(false, "limitRPM");
    s->setInteger(500, "maxRPM");
    s->setDouble(1.5, "delay");
    platform::LogCapture log;
    crawl::recalcDelay(crawl::SettingsWriter(*s));
    EXPECT_EQ(s->intValue("maxRPM"), 2000);
    auto delay = s->objectForKey("delay");
    ASSERT_TRUE(delay && std::holds_alternative<float>(*delay));
    EXPECT_EQ(std::get<float>(*delay), 0.0f);
    EXPECT_FALSE(log.contains("delay is set to"));
}

TEST(RequestRate, RunScopedWritesLeaveStoredValuesAlone) {
    auto s = freshStore();
    s->setBool(true, "limitRPM");
    s->setInteger(60, "maxRPM");
    s->setInteger(12, "numberOfThreads");
    crawl::recalcDelay(crawl::SettingsWriter(*s, true));
    EXPECT_EQ(s->intValue("numberOfThreads"), 3);
    // A second store on the same file sees only what was saved: 12 threads, not the 3 in effect
    // for the run.
    platform::Settings reread(s->file());
    EXPECT_EQ(reread.intValue("numberOfThreads"), 12);
    EXPECT_FALSE(reread.hasStoredValue("delay"));
}

}  // namespace
