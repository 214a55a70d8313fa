// Settings under stress across the layers: conversions on many threads read the store while the
// main thread writes it and another process replaces its file; a damaged or nonsensical settings
// file does not stop the command line.
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "single/SourceConversion.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

platform::Settings& settings() { return platform::Settings::standard(); }

TEST(SettingsStress, BatchConversionWhileSettingsAreWrittenAndTheFileIsReplaced) {
    platform::prepareSettingsAtLaunch(settings());
    const std::string dir = testsupport::makeTempDir("stress");
    std::vector<single::BatchItem> items;
    for (int i = 0; i < 1000; ++i) {
        std::string path = dir + "/in" + std::to_string(i) + ".html";
        platform::files::writeFile(path, "<html><body><nav><a href=\"/n\">menu</a></nav><p>Page " + std::to_string(i) +
                                             " text <a href=\"http://example.org/" + std::to_string(i) +
                                             "\">link</a></p></body></html>");
        auto source = single::resolveSource(path);
        ASSERT_TRUE(source);
        items.push_back({*source, dir + "/out" + std::to_string(i) + ".mdown"});
    }
    std::atomic<bool> done{false};
    // Another process stores its own file now and then; this process re-reads it.
    std::thread replacer([&] {
        const auto file = settings().file();
        for (int n = 0; !done; ++n) {
            // In the store's own format: a file of another shape is damaged and would be moved aside.
            platform::files::writeAtomically(file.string(), "{\"version\": 1, \"values\": {\"includeLinksInMarkdown\": " +
                                                                std::string(n % 2 ? "true" : "false") +
                                                                ", \"parserContentIgnoreNav\": true}}");
            settings().reload();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<single::BatchOutcome> outcomes;
    std::thread batch([&] {
        single::BatchOptions options;
        options.jobs = 8;
        outcomes = single::convertBatch(items, options);
        done = true;
    });
    // The main thread writes the settings the converter reads, all the while.
    for (int n = 0; !done; ++n) {
        settings().setBool(n % 2 == 0, "includeLinksInMarkdown");
        settings().setBool(n % 3 == 0, "parserContentIgnoreNav");
        settings().setOverride("parserContentConsolidateWhitespace", platform::Value{n % 5 == 0});
    }
    batch.join();
    replacer.join();
    settings().clearOverrides();

    ASSERT_EQ(outcomes.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(outcomes[i].ok) << outcomes[i].failure;
        auto md = platform::files::readFile(items[i].outputPath);
        ASSERT_TRUE(md);
        EXPECT_NE(md->find("Page " + std::to_string(i) + " text"), std::string::npos) << *md;
    }
    // The store is still readable, and a fresh store reads the last file written.
    platform::Settings fresh(settings().file());
    EXPECT_TRUE(fresh.hasStoredValue("parserContentIgnoreNav"));
}

// Stored files that another program, a crash or a hand edit may leave behind.
TEST(SettingsStress, DamagedOrNonsensicalSettingsFileDoesNotStopTheCommands) {
    testsupport::LocalServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p>Stored settings cannot break this page</p><a href=\"/b\">b</a></body></html>", "text/html");
    });
    server.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p>Second page of the site</p></body></html>", "text/html");
    });
    server.start();
    const std::string page = testsupport::makeTempDir("page") + "/p.html";
    platform::files::writeFile(page, "<p>Local page converts</p>");

    const std::vector<std::string> contents = {
        std::string("\x00\x01\xff garbage \x7f", 14),
        "{\"timeout\": ",  // cut off mid-write
        "[1, 2, 3]",
        "{\"timeout\": \"soon\", \"numberOfThreads\": -5, \"linksLimit\": 1e308, \"levelsLimit\": -1,"
        " \"delay\": -3.5, \"markdownFileExtension\": \"../../escape\", \"userAgentString\": [1]}",
        "{\"numberOfThreads\": 100000000000, \"maxRPM\": 0, \"limitRPM\": true, \"timeout\": 0}",
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string config = testsupport::makeTempDir("config");
        platform::files::createDirectory(config + "/Tolvex", true);
        platform::files::writeFile(config + "/Tolvex/settings.json", contents[i]);
        const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", config}};

        auto convert = testsupport::runTolvexFor({"convert", page}, 60, env);
        EXPECT_EQ(convert.status, 0) << convert.err;
        EXPECT_NE(convert.out.find("Local page converts"), std::string::npos);

        const std::string out = testsupport::makeTempDir("out");
        auto crawled = testsupport::runTolvexFor({"crawl", server.url("/"), "-o", out}, 90, env);
        EXPECT_FALSE(crawled.timedOut);
        EXPECT_EQ(crawled.signal, 0);
        EXPECT_EQ(crawled.status, 0) << crawled.err;
        // Whatever the file says, the export stays inside the folder given.
        std::string exported = crawled.out.substr(0, crawled.out.find('\n'));
        EXPECT_EQ(exported.rfind(out + "/", 0), 0u) << crawled.out;
    }
}

}  // namespace
