#include "converter/CorvMarkdownParser.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "single/SourceConversion.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using single::Source;
using single::SourceKind;

// The kind keeps its default value; the text is filled as well because failure messages print it.
Source address(const std::string& a) {
    Source s;
    s.text = a;
    s.address = a;
    return s;
}

// The address stays empty, so a name made from such a source has to come from the path.
Source localFile(const std::string& path) {
    Source s;
    s.kind = SourceKind::LocalFile;
    s.text = path;
    s.path = path;
    return s;
}

TEST(OutputNames, StayInsideTheOutputFolder) {
    struct {
        Source source;
        std::string expected;
    } cases[] = {
        {address("https://example.org/"), "example.org"},
        {address("https://example.org"), "example.org"},
        {address("https://example.org/docs/"), "docs"},
        {address("https://example.org/a/page.html?x=1#top"), "page"},
        {address("https://example.org/a/caf%C3%A9.html"), "caf\xC3\xA9"},
        {address("https://example.org/a/%2e%2e"), "page"},          // ".." decoded: dots stripped
        {address("https://example.org/a/..%2F..%2Fetc"), "_.._etc"},  // a decoded "/" is replaced
        {address("https://example.org/a/x%00y.html"), "x_y"},
        {address("https://example.org/a/%FF.html"), "%FF"},          // not UTF-8 once decoded: kept encoded
        {localFile("/tmp/in/.hidden.html"), "hidden"},
        {localFile("/tmp/in/report.final.htm"), "report.final"},
        {Source{"-", SourceKind::StandardInput, "", "", false, {}}, "stdin"},
    };
    for (const auto& c : cases) EXPECT_EQ(single::outputBaseName(c.source), c.expected) << c.source.text;

    std::string longName = "https://example.org/" + std::string(150, 'a') + std::string(100, '\xC3') + ".html";
    EXPECT_LE(single::outputBaseName(address(longName)).size(), 200u);
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    std::string cut = single::outputBaseName(localFile("/tmp/" + accents + ".html"));
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(platform::isValidUTF8(cut));  // cut between characters
}

TEST(OutputNames, CollisionsGetANumber) {
    std::vector<Source> sources = {localFile("/a/page.html"), localFile("/b/page.html"), address("http://h/page-2"),
                                   address("http://h/other")};
    // Names are given out in source order. The second page.html becomes page-2, so the address
    // whose own base name is page-2 finds it taken and gets page-2-2.
    EXPECT_EQ(single::uniqueOutputNames(sources, "md"),
              (std::vector<std::string>{"page.md", "page-2.md", "page-2-2.md", "other.md"}));
    // A slash in the extension becomes an underscore, so the extension cannot lead into another
    // folder; an empty extension drops the dot too.
    EXPECT_EQ(single::uniqueOutputNames({localFile("/a/x.html")}, "a/b"), (std::vector<std::string>{"x.a_b"}));
    EXPECT_EQ(single::uniqueOutputNames({localFile("/a/x.html")}, ""), (std::vector<std::string>{"x"}));
}

TEST(Sources, AreStandardInputFilesAddressesOrCompletedText) {
    std::string dir = testsupport::makeTempDir("src");
    ASSERT_TRUE(platform::files::writeFile(dir + "/my page.html", "<p>x</p>"));

    auto stdinSource = single::resolveSource("-");
    ASSERT_TRUE(stdinSource);
    EXPECT_EQ(stdinSource->kind, SourceKind::StandardInput);

    // The path comes back without the "/./" step, and the space is percent-encoded in the address
    // but not in the path.
    auto file = single::resolveSource(dir + "/./my page.html");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, SourceKind::LocalFile);
    EXPECT_EQ(file->path, dir + "/my page.html");
    EXPECT_EQ(file->address, "file://" + dir + "/my%20page.html");

    struct {
        const char* text;
        const char* address;
        bool completed;
    } cases[] = {
        {"https://example.org/a", "https://example.org/a", false},
        {"HTTP://example.org", "HTTP://example.org", false},
        {"example.org", "http://example.org", true},
        {"/Users/someone/page.html", "file:///Users/someone/page.html", true},  // no such file: the address rules
        {"/no/such/page.html", "http:///no/such/page.html", true},
    };
    for (const auto& c : cases) {
        auto s = single::resolveSource(c.text);
        ASSERT_TRUE(s) << c.text;
        EXPECT_EQ(s->kind, SourceKind::Address);
        EXPECT_EQ(s->address, c.address);
        EXPECT_EQ(s->completed, c.completed) << c.text;
    }

    std::string error;
    // The byte 0xFF never occurs in UTF-8, so the text is refused and the reason goes into the
    // error string.
    EXPECT_FALSE(single::resolveSource("bad\xFFtext", &error));
    EXPECT_FALSE(error.empty());
}

// Many sources are resolved on several threads; each result stays in its text's place, and
// is what resolving that text alone gives.
TEST(Sources, ManyAreResolvedInTheirOrderOnSeveralThreads) {
    std::string dir = testsupport::makeTempDir("many");
    std::vector<std::string> texts;
    for (int i = 0; i < 700; ++i) {
        switch (i % 5) {
            case 0:
                texts.push_back(dir + "/page " + std::to_string(i) + ".html");
                ASSERT_TRUE(platform::files::writeFile(texts.back(), std::string(static_cast<std::size_t>(i), 'x')));
                break;
            case 1: texts.push_back("https://example.org/" + std::to_string(i)); break;
            case 2: texts.push_back("example.org/" + std::to_string(i)); break;
            case 3: texts.push_back("bad\xFF" + std::to_string(i)); break;
            default: texts.push_back(dir + "/missing-" + std::to_string(i) + ".html"); break;
        }
    }
    single::BatchThreads threads(8);
    for (unsigned jobs : {1u, 8u, 0u}) {
        // 0: on threads started beforehand
        auto resolved = jobs ? single::resolveSources(texts, jobs) : single::resolveSources(texts, threads);
        ASSERT_EQ(resolved.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::string error;
            auto alone = single::resolveSource(texts[i], &error);
            ASSERT_EQ(resolved[i].source.has_value(), alone.has_value()) << texts[i];
            EXPECT_EQ(resolved[i].error, error) << texts[i];
            if (!alone) continue;
            const Source& s = *resolved[i].source;
            EXPECT_EQ(s.text, alone->text);
            EXPECT_EQ(s.kind, alone->kind) << texts[i];
            EXPECT_EQ(s.path, alone->path);
            EXPECT_EQ(s.address, alone->address);
            EXPECT_EQ(s.completed, alone->completed) << texts[i];
            EXPECT_EQ(s.bytes, alone->bytes) << texts[i];
        }
    }
}

// The batch threads run one step after another: a step is whole when run returns, every item of
// its queue is taken once, the other threads take part, and after the last step the caller runs
// any further step alone.
TEST(BatchThreads, RunStepsInTurnOnSeveralThreads) {
    single::BatchThreads threads(4);
    EXPECT_EQ(threads.count(), 4u);
    constexpr std::size_t kItems = 2000;
    std::vector<int> done(kItems, 0);
    std::mutex idsMutex;
    std::set<std::thread::id> ids;
    for (int step = 1; step <= 5; ++step) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stale{false};
        std::atomic<bool> othersJoined{false};
        const auto caller = std::this_thread::get_id();
        threads.run([&] {
            if (std::this_thread::get_id() != caller) {
                othersJoined = true;
            } else if (step == 1) {
                // The first step waits for another thread, so that they are shown to take part.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!othersJoined && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
            {
                std::lock_guard lock(idsMutex);
                ids.insert(std::this_thread::get_id());
            }
            const bool other = std::this_thread::get_id() != caller;
            for (std::size_t i = next++; i < kItems; i = next++) {
                if (done[i] != step - 1) stale = true;
                // The other threads are slow, so that a step that ended before they are done shows.
                if (other) std::this_thread::sleep_for(std::chrono::microseconds(100));
                done[i] = step;
            }
        });
        EXPECT_FALSE(stale) << "step " << step << " saw an unfinished earlier step";
        EXPECT_EQ(std::count(done.begin(), done.end(), step), static_cast<long>(kItems)) << "step " << step;
    }
    EXPECT_GT(ids.size(), 1u);
    EXPECT_LE(ids.size(), 4u);

    std::atomic<int> lastRuns{0};
    threads.runLast([&] { ++lastRuns; });
    EXPECT_GE(lastRuns.load(), 1);
    std::set<std::thread::id> after;
    threads.run([&] {
        std::lock_guard lock(idsMutex);
        after.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(after, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A step whose part on the caller throws returns the exception only once the threads that
// joined the step have finished it (they work on what the step refers to).
TEST(BatchThreads, AThrowingStepWaitsForTheOthers) {
    single::BatchThreads threads(3);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> joined{0};
    std::atomic<int> finished{0};
    bool thrown = false;
    try {
        threads.run([&] {
            if (std::this_thread::get_id() != caller) {
                ++joined;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ++finished;
                return;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (joined == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            throw std::runtime_error("the caller's part fails");
        });
    } catch (const std::runtime_error&) {
        thrown = true;
        EXPECT_GT(joined.load(), 0);
        EXPECT_EQ(finished.load(), joined.load());
    }
    EXPECT_TRUE(thrown);
    // The threads still take the next step.
    std::atomic<int> ran{0};
    threads.run([&] { ++ran; });
    EXPECT_GE(ran.load(), 1);
}

// Preferences may change at any moment, also while a page loads. A conversion takes the
// settings once, when it starts, and converts the whole page with them; the change applies to
// the next conversion. A batch takes them once for all its sources.
TEST(ConversionSettings, AreTakenOnceWhenTheConversionStarts) {
    auto& store = platform::Settings::standard();
    store.registerDefaults(platform::registeredDefaults());
    store.clearOverrides();
    // The page has a nav block, a link, an image, a run of spaces and text outside a paragraph, so
    // that turning the switches over changes the Markdown.
    const std::string page =
        "<html><body><nav>Menu <a href=\"http://h.test/m\">home</a></nav>\n<p>Intro   with <a href=\"http://h.test/x\">a link</a> and "
        "<img src=\"http://h.test/i.png\" alt=\"a picture\"></p><div>Tail text</div></body></html>";
    // These six names must match the six fields set in `changed` below, or the later comparison
    // with the store fails.
    const char* keys[] = {"includeLinksInMarkdown", "includeImagesInMarkdown", "parserContentOnlyParas",
                          "parserContentConsolidateWhitespace", "parserContentIgnoreNav", "parserContentIgnoreHeader"};
    const converter::Options atStart = converter::optionsFrom(store);

    testsupport::LocalServer server;
    // Runs on a server thread and holds references to page, keys and store. The server is declared
    // after page and keys, so it is stopped and joined before they are destroyed. One request
    // turns the switches over, a second turns them back.
    server.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        // Every switch turned over while the request is being answered.
        for (const char* key : keys) store.setOverride(key, platform::Value{!store.boolForKey(key)});
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.start();

    const converter::Options changed = [&] {
        converter::Options o;
        o.includeLinksInMarkdown = !atStart.includeLinksInMarkdown;
        o.includeImagesInMarkdown = !atStart.includeImagesInMarkdown;
        o.parserContentOnlyParas = !atStart.parserContentOnlyParas;
        o.parserContentConsolidateWhitespace = !atStart.parserContentConsolidateWhitespace;
        o.parserContentIgnoreNav = !atStart.parserContentIgnoreNav;
        o.parserContentIgnoreHeader = !atStart.parserContentIgnoreHeader;
        return o;
    }();
    const auto withStartSettings = converter::convertToMarkdown(page, platform::enc::UTF8, atStart);
    ASSERT_TRUE(withStartSettings);
    // If both option sets gave the same text, the comparisons below could not tell which settings
    // were used.
    ASSERT_NE(withStartSettings, converter::convertToMarkdown(page, platform::enc::UTF8, changed));

    single::ConversionResult first = single::convertAddress(server.url("/page"), "TolvexTest");
    EXPECT_EQ(first.markdown, withStartSettings) << first.failure;
    // Shows that the switches did change during the first conversion. It also needs an odd number
    // of requests: a second fetch of the page would have put them back.
    EXPECT_EQ(converter::optionsFrom(store), changed);
    // The next page is converted with the settings as they now stand (and turned back again).
    single::ConversionResult second = single::convertAddress(server.url("/page"), "TolvexTest");
    EXPECT_EQ(second.markdown, converter::convertToMarkdown(page, platform::enc::UTF8, changed)) << second.failure;
    EXPECT_EQ(converter::optionsFrom(store), atStart);

    // Two sources of one batch, one after the other: the first request turns the switches over.
    std::string dir = testsupport::makeTempDir("batch");
    // By the time the second source is converted, the first request has changed the store. b.md is
    // therefore the telling file: settings read per source would give it the changed text.
    std::vector<single::BatchItem> items = {{address(server.url("/page")), dir + "/a.md"},
                                            {address(server.url("/page")), dir + "/b.md"}};
    single::BatchOptions batch;
    batch.jobs = 1;
    for (const auto& outcome : single::convertBatch(items, batch)) EXPECT_TRUE(outcome.ok) << outcome.failure;
    EXPECT_EQ(platform::files::readFile(dir + "/a.md"), withStartSettings);
    EXPECT_EQ(platform::files::readFile(dir + "/b.md"), withStartSettings);
    store.clearOverrides();
}

}  // namespace

namespace {

// One job works through local files from the largest down, writes every page and leaves no
// temporary file behind in the output folder.
TEST(Batch, LargestFilesFirstAndEveryPageWritten) {
    const std::string in = testsupport::tempHome() + "/batch-in";
    const std::string out = testsupport::tempHome() + "/batch-out";
    ASSERT_TRUE(platform::files::createDirectory(in, true));
    ASSERT_TRUE(platform::files::createDirectory(out, true));
    // The order is neither rising nor falling, so neither input order nor its reverse can pass for
    // largest first.
    const std::vector<std::pair<std::string, std::size_t>> pages = {{"small", 100}, {"large", 5000}, {"middle", 900}};
    std::vector<single::BatchItem> items;
    for (const auto& [name, size] : pages) {
        const std::string path = in + "/" + name + ".html";
        ASSERT_TRUE(platform::files::writeFile(path, "<p>" + std::string(size, 'x') + "</p>"));
        auto source = single::resolveSource(path);
        ASSERT_TRUE(source);
        items.push_back({*source, out + "/" + name + ".mdown"});
    }
    single::BatchOptions options;
    // With a single job the order of finishing is the order of starting, which makes the expected
    // sequence exact.
    options.jobs = 1;
    std::vector<std::size_t> finished;
    options.onFinished = [&](std::size_t index, const single::BatchOutcome& outcome) {
        EXPECT_TRUE(outcome.ok) << outcome.failure;
        finished.push_back(index);
    };
    std::string syncFailure;
    auto outcomes = single::convertBatch(items, options, &syncFailure);
    // The indexes are positions in items: large is 1, middle is 2, small is 0.
    EXPECT_EQ(finished, (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(syncFailure, "");
    auto names = platform::files::listDirectory(out);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    // The exact list also fails on a leftover temporary file; the names were sorted first so that
    // the listing order does not matter.
    EXPECT_EQ(*names, (std::vector<std::string>{"large.mdown", "middle.mdown", "small.mdown"}));
    const std::string large = platform::files::readFile(out + "/large.mdown").value_or("");
    EXPECT_NE(large.find(std::string(5000, 'x')), std::string::npos) << large.size() << " bytes";
}

}  // namespace

namespace {

// Every kind of source in one batch, failing ones included, comes out as converting it alone
// gives, reported in the order of work, and only the converted ones leave a file.
TEST(Batch, OneJobGivesWhatEachSourceGivesAlone) {
    const std::string in = testsupport::tempHome() + "/one-job-in";
    const std::string out = testsupport::tempHome() + "/one-job-out";
    ASSERT_TRUE(platform::files::createDirectory(in, true));
    ASSERT_TRUE(platform::files::createDirectory(out, true));
    testsupport::LocalServer server;
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>served <a href=\"x.html\">x</a></p>", "text/html; charset=utf-8");
    });
    server.start();

    struct File {
        const char* name;
        std::string bytes;
    };
    const File files[] = {
        {"links.html", "<base href=\"http://example.org/a/\"><p><a href=\"../b.html\">b</a> <img src=\"i.png\"></p>"},
        {"latin.html", "<meta charset=\"iso-8859-1\"><p>caf\xE9 " + std::string(3000, 'y') + "</p>"},
        {"utf16.html", std::string("\xFF\xFE<\0p\0>\0o\0k\0<\0/\0p\0>\0", 20)},  // "<p>ok</p>" in UTF-16LE
        {"notes.txt", "plain text is not a page"},
        {"report.pdf", "%PDF-1.4"},
        {"empty.html", ""},
        // No declared charset and not UTF-8: the detector decides.
        {"undeclared.html", "<p>\xC0\xE1\xE2\xE3\xE4\xE5 \xE6\xE7\xE8 \xE9\xEA\xEB\xEC \xED\xEE\xEF\xF0\xF1 " + std::string(200, 'z') + "</p>"},
    };
    std::vector<single::BatchItem> items;
    for (const auto& f : files) {
        ASSERT_TRUE(platform::files::writeFile(in + "/" + f.name, f.bytes));
        auto source = single::resolveSource(in + "/" + f.name);
        ASSERT_TRUE(source);
        items.push_back({*source, out + "/" + std::string(f.name) + ".md"});
    }
    ASSERT_TRUE(platform::files::createDirectory(in + "/folder.html", true));
    auto folder = single::resolveSource(in + "/folder.html");
    ASSERT_TRUE(folder);
    items.push_back({*folder, out + "/folder.md"});
    items.push_back({localFile(in + "/missing.html"), out + "/missing.md"});
    items.back().source.address = platform::Url::fileUrlForPath(in + "/missing.html").absoluteString();
    items.push_back({address(server.url("/page")), out + "/served.md"});

    std::vector<single::ConversionResult> alone;
    for (const auto& item : items) alone.push_back(single::convertAddress(item.source.address, ""));

    single::BatchOptions options;
    options.jobs = 1;
    std::vector<std::size_t> finished;
    options.onFinished = [&](std::size_t index, const single::BatchOutcome&) { finished.push_back(index); };
    auto outcomes = single::convertBatch(items, options);
    ASSERT_EQ(outcomes.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].source.text);
        EXPECT_EQ(outcomes[i].ok, alone[i].markdown.has_value());
        auto written = platform::files::readFile(items[i].outputPath);
        if (alone[i].markdown) {
            EXPECT_EQ(written, alone[i].markdown);
        } else {
            EXPECT_FALSE(written);
            EXPECT_EQ(outcomes[i].failure, alone[i].failure);
            EXPECT_NE(outcomes[i].failure, "");
        }
    }
    EXPECT_FALSE(outcomes[3].ok);  // the text file
    EXPECT_FALSE(outcomes[4].ok);  // refused
    EXPECT_TRUE(outcomes[6].ok) << outcomes[6].failure;
    EXPECT_FALSE(outcomes[7].ok);  // a folder
    EXPECT_FALSE(outcomes[8].ok);  // missing
    EXPECT_TRUE(outcomes[9].ok) << outcomes[9].failure;
    // The address first, then the files from the largest down (the folder and the missing file
    // count as empty).
    EXPECT_EQ(finished, (std::vector<std::size_t>{9, 1, 6, 0, 3, 2, 4, 5, 7, 8}));
}

}  // namespace
