// What `tolvex crawl` reports when pages it was given are not kept: pages lost on a full disk,
// pages too large to convert, empty pages. The summary counts them with their reasons, the exit
// status says that not every page was exported, and what it says was archived is what was
// exported. Options that would export only part of the archive are refused up front, and no
// page takes a name the archive uses itself.
#include "crawl/ArchiveExport.h"
#include "crawl/ArchiveNames.h"
#include "crawl/CrawlSession.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "tests/reliability/Mounts.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/reliability/TreeSnapshot.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::string page(const std::string& body) { return "<html><body><h1>Page</h1><p>" + body + "</p></body></html>"; }

// Every file below a folder (recursively), by path relative to it.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, entry] : testsupport::snapshotTree(root)) {
        if (entry.first >= 0) out[rel] = platform::files::readFile(root + "/" + rel).value_or("");
    }
    return out;
}

std::string exportedFolder(const testsupport::RunResult& r) { return r.out.substr(0, r.out.find('\n')); }

// "N pages and M images archived" from the summary line.
long archivedPages(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("([0-9]+) pages and [0-9]+ images archived"))) return -1;
    return std::stol(m[1]);
}

std::vector<std::string> crawlArgs(const testsupport::LocalServer& server, const std::string& out) {
    return {"crawl", server.url("/"), "-o", out, "--threads", "4", "--delay", "0"};
}

TEST(CrawlOutcome, PagesLostOnAFullDiskAreCountedAndTheRunFails) {
    testsupport::ScratchMount small(160, false);
    if (!small.mounted()) GTEST_SKIP() << small.whyNot();
    constexpr int kPages = 40;
    testsupport::LocalServer server;
    server.server().Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        std::string body;
        if (req.path == "/") {
            for (int i = 0; i < kPages; ++i) body += "<a href=\"/p/" + std::to_string(i) + "\">p</a> ";
        } else {
            for (int k = 0; k < 300; ++k) body += "<p>words words words words words words words words</p>";
        }
        res.set_content(page(body), "text/html; charset=utf-8");
    });
    server.start();
    const std::string out = testsupport::makeTempDir("full-out");
    auto r = testsupport::runTolvexFor(crawlArgs(server, out), 120, {{"HOME", small.path()}, {"XDG_DATA_HOME", ""}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("([0-9]+) of ([0-9]+) pages lost"))) << r.err;
    const long lost = std::stol(m[1]), delivered = std::stol(m[2]);
    EXPECT_EQ(delivered, kPages + 1);
    EXPECT_GT(lost, 0);
    // What the summary calls archived is exactly what was exported.
    const long archived = archivedPages(r.err);
    EXPECT_EQ(archived + lost, delivered) << r.err;
    std::string folder = exportedFolder(r);
    if (archived > 0) {
        ASSERT_EQ(folder.rfind(out + "/", 0), 0u) << r.out << r.err;
        EXPECT_EQ(static_cast<long>(filesBelow(folder).size()), archived);
    }
}

// A page with nothing to store is lost as empty; a page of 11 MB, over the old 10 MB
// extraction limit, is converted and stored.
TEST(CrawlOutcome, EmptyPagesAreCountedAndTheRunFails) {
    testsupport::LocalServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("<a href=\"/big\">big</a> <a href=\"/empty\">empty</a> <a href=\"/fine\">fine</a>"),
                        "text/html");
    });
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p>" + std::string(11'000'000, 'b') + "</p></body></html>", "text/html");
    });
    server.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body></body></html>", "text/html");
    });
    server.server().Get("/fine", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("A fine page"), "text/html");
    });
    server.start();
    const std::string out = testsupport::makeTempDir("lost-out");
    auto r = testsupport::runTolvexFor(crawlArgs(server, out), 120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("; 1 of 4 pages lost (1 empty); exported to "), std::string::npos) << r.err;
    EXPECT_EQ(archivedPages(r.err), 3) << r.err;
    auto files = filesBelow(exportedFolder(r));
    EXPECT_EQ(files.size(), 3u);
}

TEST(CrawlOutcome, EveryPageExportedExitsZeroWithoutALossNote) {
    testsupport::LocalServer server;
    server.server().Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(page(req.path == "/" ? "<a href=\"/a\">a</a> <a href=\"/b\">b</a>" : "Page " + req.path), "text/html");
    });
    server.start();
    auto r = testsupport::runTolvexFor(crawlArgs(server, testsupport::makeTempDir("ok-out")), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(archivedPages(r.err), 3) << r.err;
    EXPECT_EQ(r.err.find("lost"), std::string::npos) << r.err;
}

TEST(CrawlOutcome, PagesAsFetchedCannotBeConsolidated) {
    const std::string out = testsupport::makeTempDir("raw-cons");
    auto r = testsupport::runTolvexFor({"crawl", "http://127.0.0.1:9/", "-o", out, "--raw", "--consolidate"}, 30);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--raw and --consolidate cannot be combined"), std::string::npos) << r.err;
    EXPECT_TRUE(platform::files::listDirectory(out)->empty());
}

// A page whose address gives the images folder's name ("http://host/images", kept as fetched)
// is stored under the next numbered name beside the images folder, whichever comes first, and
// both are exported with their content.
TEST(CrawlOutcome, APageNamedLikeTheImagesFolderIsKeptBesideIt) {
    auto& settings = platform::Settings::standard();
    platform::prepareSettingsAtLaunch(settings);
    settings.setOverride("downloadImages", true);
    settings.setOverride("consolidateOutput", std::int64_t{0});
    struct QuietView : crawl::CrawlView {} view;
    struct Dialogs : crawl::CrawlDialogs {
        std::string folder;
        int runAlert(const crawl::AlertRequest&) override { return crawl::kAlertFirstButton; }
        std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest&) override { return folder; }
    } dialogs;
    auto link = [](const std::string& url, const std::string& bytes, bool image) {
        return std::make_shared<const engine::CorvLink>(url, url, std::make_shared<const std::string>(bytes),
                                                        image ? "image/png" : "text/html", 200, 4, 1, image);
    };
    const std::string pageText = page("The gallery page");
    for (bool imagesFirst : {false, true}) {
        SCOPED_TRACE(imagesFirst);
        dialogs.folder = testsupport::makeTempDir("images-name-out");
        crawl::CrawlSession::Options o;
        o.archiveFolder = testsupport::makeTempDir("images-name") + "/archive";
        o.runScopedSettings = true;
        crawl::CrawlSession session(settings, view, dialogs, o);
        session.setArchiveAsMarkdown(false);
        auto image = [&] { session.CorvUrlHasImageData({engine::kUrlHasImageData, link("http://site.example/pic/logo.png", "PNG", true)}); };
        if (imagesFirst) image();
        ASSERT_TRUE(session.archivePage(*link("http://site.example/images", pageText, false)));
        if (!imagesFirst) image();
        EXPECT_EQ(session.counts().pagesLost(), 0);
        EXPECT_EQ(session.counts().imagesStored, 1);
        crawl::ExportResult r = session.saveArchive();
        ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
        auto files = filesBelow(r.exportFolder);
        EXPECT_EQ(files["images/logo.png"], "PNG");
        EXPECT_EQ(files["images-2"], pageText);
    }
    settings.clearOverrides();
}

}  // namespace
