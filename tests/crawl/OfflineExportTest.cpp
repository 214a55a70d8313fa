// `tolvex crawl --offline` end to end: a generated site served on 127.0.0.1, exported as
// separate files and as one file; every local reference must lead to an exported file or an
// anchor, and apart from the link targets the text must be the export without the option.
#include "platform/Files.h"
#include "platform/Url.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

struct CommandResult {
    int status = -1;
    std::string out, err;
};

CommandResult tolvexCrawl(std::vector<std::string> args) {
    static int n = 0;
    const std::string base = testsupport::tempHome() + "/offline-run-" + std::to_string(n++);
    const std::string outPath = base + ".out", errPath = base + ".err";
    args.insert(args.begin(), {TOLVEX_EXECUTABLE, "crawl"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(TOLVEX_EXECUTABLE, argv.data());
        _exit(127);
    }
    CommandResult r;
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = platform::files::readFile(outPath).value_or("");
    r.err = platform::files::readFile(errPath).value_or("");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r;
}

// Nested folders, "..", fragments, a query, a name that needs percent-encoding, two images of
// the same name, a page that is not there, another host, and text that looks like links.
void serveSite(testsupport::LocalServer& server) {
    static const std::map<std::string, std::string> pages = {
        {"/", "<html><body><h1>Home</h1>"
              "<p><a href=\"docs/guide/intro.html#setup\">Setup</a> <a href=\"docs/guide/../faq.html\">FAQ</a> "
              "<a href=\"search.html?q=a+b&amp;page=2\">Search</a> <a href=\"notes/a%20b(1).html\">Notes</a> "
              "<a href=\"missing.html\">Gone</a> <a href=\"http://other.invalid/page\">Elsewhere</a></p>"
              "<p>Write a link as [text](docs/faq.html); a lone ](x) or [bracketed] text is just text.</p>"
              "<pre><code>[code](search.html?q=a) and ![pic](img/one/pic.png)</code></pre>"
              "<img src=\"img/one/pic.png\" alt=\"One\"></body></html>"},
        {"/docs/guide/intro.html", "<html><body><h2 id=\"setup\">Setup</h2><a href=\"../../\">home</a> "
                                   "<a href=\"#setup\">here</a> <a href=\"../faq.html#q1\">faq</a> "
                                   "<img src=\"../../img/two/pic.png\" alt=\"Two\"></body></html>"},
        {"/docs/faq.html", "<html><body><h2 id=\"q1\">Q1</h2><a href=\"guide/intro.html\">intro</a> "
                           "<a href=\"/search.html?q=a+b&amp;page=2\">search</a> "
                           "<img src=\"/img/one/pic.png\" alt=\"One again\"></body></html>"},
        {"/search.html", "<html><body><p>Results</p><a href=\"/\">home</a></body></html>"},
        {"/notes/a b(1).html", "<html><body><p>Notes</p><a href=\"../docs/faq.html#q1\">faq</a></body></html>"},
    };
    server.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/img/one/pic.png" || req.path == "/img/two/pic.png") {
            res.set_content(req.path == "/img/one/pic.png" ? "ONE" : "TWO", "image/png");
            return;
        }
        auto page = pages.find(req.path);
        if (page == pages.end()) {
            res.status = 404;
            res.set_content("not here", "text/plain");
            return;
        }
        res.set_content(page->second, "text/html; charset=utf-8");
    });
}

// The text split at the targets of its Markdown links and images: the parts between them and
// the targets themselves.
struct Split {
    std::vector<std::string> between, targets;
};
Split splitAtTargets(const std::string& text) {
    // A target may hold one level of parentheses, as a page's own name may ("a b(1).html").
    static const std::regex target(R"(\]\(((?:[^()\s]|\([^()\s]*\))*)\))");
    Split s;
    std::size_t pos = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), target), end; it != end; ++it) {
        const std::size_t start = static_cast<std::size_t>(it->position(1));
        s.between.push_back(text.substr(pos, start - pos));
        s.targets.push_back((*it)[1]);
        pos = start + static_cast<std::size_t>(it->length(1));
    }
    s.between.push_back(text.substr(pos));
    return s;
}

struct OfflineExport : ::testing::Test {
    void SetUp() override {
        serveSite(server);
        server.start();
        port = std::to_string(server.port());
        site = server.url("/");
    }
    // One crawl into a fresh folder; returns the export (the folder, or the consolidated file).
    std::string crawlInto(std::vector<std::string> options) {
        std::string out = testsupport::makeTempDir("offline-out");
        options.insert(options.begin(), {site, "-o", out, "--threads", "1", "--images"});
        CommandResult r = tolvexCrawl(options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("5 pages and 2 images archived"), std::string::npos) << r.err;
        return r.out;
    }
    // Checks a relinked text against the same page exported without the option: the same text
    // between the targets, and each changed target a local reference that `resolves` accepts or
    // an absolute address that is not one of the archived pages.
    template <typename Resolves>
    void compareTargets(const std::string& offline, const std::string& plain, Resolves resolves) {
        Split a = splitAtTargets(offline), b = splitAtTargets(plain);
        ASSERT_EQ(a.between, b.between);
        ASSERT_EQ(a.targets.size(), b.targets.size());
        for (std::size_t i = 0; i < a.targets.size(); ++i) {
            const std::string& t = a.targets[i];
            if (t == b.targets[i]) {
                // Unchanged: text that only looks like a link, or an address already absolute
                // that is not archived.
                EXPECT_TRUE(t.rfind("http://other.invalid", 0) == 0 || text_lookalikes.count(t) == 1) << t;
                continue;
            }
            ++changed;
            auto url = platform::Url::parse(t);
            ASSERT_TRUE(url) << "not a valid URL reference: " << t;
            if (url->isAbsolute()) {
                EXPECT_EQ(t, site + "missing.html") << "only the page that is not there stays on the site";
            } else {
                EXPECT_TRUE(resolves(*url)) << t;
            }
        }
    }
    testsupport::LocalServer server;
    std::string port, site;
    int changed = 0;
    const std::set<std::string> text_lookalikes{"docs/faq.html", "x", "search.html?q=a", "img/one/pic.png"};
};

TEST_F(OfflineExport, SeparateFilesReferToTheExportedFiles) {
    const std::string plain = crawlInto({});
    const std::string offline = crawlInto({"--offline"});
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(offline.empty());

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(plain)) names.insert(e.path().filename().string());
    std::set<std::string> offlineNames;
    for (const auto& e : fs::directory_iterator(offline)) offlineNames.insert(e.path().filename().string());
    ASSERT_EQ(names, offlineNames);
    EXPECT_EQ(platform::files::readFile(offline + "/images/pic.png"), platform::files::readFile(plain + "/images/pic.png"));

    for (const auto& name : names) {
        if (name == "images") continue;
        const std::string text = platform::files::readFile(offline + "/" + name).value_or("");
        compareTargets(text, platform::files::readFile(plain + "/" + name).value_or(""), [&](const platform::Url& ref) {
            auto path = platform::percentDecode(ref.path());
            return path && fs::is_regular_file(offline + "/" + *path);
        });
    }
    EXPECT_EQ(changed, 15);  // every written link and image but the one to the other host

    // Fragments stay, names are encoded, each image is the one the page showed.
    const std::string home = platform::files::readFile(offline + "/" + port + "%2F.mdown").value_or("");
    for (std::string part : {"[Setup](P%252Fdocs%252Fguide%252Fintro.mdown#setup)", "[FAQ](P%252Fdocs%252Ffaq.mdown)",
                             "[Search](P%252Fsearch.mdown)", "[Notes](P%252Fnotes%252Fa%2520b%281%29.mdown)",
                             "[Gone](http://127.0.0.1:P/missing.html)", "[Elsewhere](http://other.invalid/page)"}) {
        part = std::regex_replace(part, std::regex("P"), port);
        EXPECT_NE(home.find(part), std::string::npos) << part << "\n" << home;
    }
    const std::string intro = platform::files::readFile(offline + "/" + port + "%2Fdocs%2Fguide%2Fintro.mdown").value_or("");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(intro, m, std::regex(R"(!\[Two\]\((images/[^)]+)\))"))) << intro;
    EXPECT_EQ(platform::files::readFile(offline + "/" + m[1].str()), "TWO");
    ASSERT_TRUE(std::regex_search(home, m, std::regex(R"(!\[One\]\((images/[^)]+)\))"))) << home;
    EXPECT_EQ(platform::files::readFile(offline + "/" + m[1].str()), "ONE");
    EXPECT_NE(intro.find("[here](" + port + "%252Fdocs%252Fguide%252Fintro.mdown#setup)"), std::string::npos) << intro;
}

TEST_F(OfflineExport, OneFileLinksToAnchorsOfItsSections) {
    const std::string plain = crawlInto({"--consolidate"});
    const std::string offline = crawlInto({"--consolidate", "--offline"});
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(offline.empty());
    const std::string folder = fs::path(offline).parent_path().string();
    std::string text = platform::files::readFile(offline).value_or("");

    // One anchor line at the start of every section, each id once.
    std::set<std::string> ids;
    const std::regex anchorLine("<a id=\"([A-Za-z0-9._-]+)\"></a>\n\n");
    for (std::sregex_iterator it(text.begin(), text.end(), anchorLine), end; it != end; ++it) {
        EXPECT_TRUE(ids.insert((*it)[1]).second) << (*it)[1];
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(text.rfind("<a id=", 0), 0u);
    // Every other anchor line follows a page separator.
    const std::string rest = std::regex_replace(text, std::regex("\n\n\n\n\n<a id=\"[^\"]+\"></a>\n\n"), "");
    EXPECT_EQ(rest.find("<a id="), rest.rfind("<a id="));
    const std::string withoutAnchors = std::regex_replace(text, anchorLine, "");

    compareTargets(withoutAnchors, platform::files::readFile(plain).value_or(""), [&](const platform::Url& ref) {
        if (ref.path().empty()) return ref.hasFragment() && ids.count(ref.fragment()) == 1;
        auto path = platform::percentDecode(ref.path());
        return path && path->rfind("images/", 0) == 0 && fs::is_regular_file(folder + "/" + *path);
    });
    EXPECT_EQ(changed, 15);  // every written link and image but the one to the other host
    // Fragments inside a page have nowhere to go in one file.
    EXPECT_NE(text.find("[Setup](#" + port + "-docs-guide-intro)"), std::string::npos) << text;
    EXPECT_NE(text.find("[Notes](#" + port + "-notes-a-b-1)"), std::string::npos) << text;
    EXPECT_EQ(text.find("#setup)"), std::string::npos);
}

TEST_F(OfflineExport, AsFetchedPagesCannotBeRelinked) {
    CommandResult r = tolvexCrawl({site, "-o", testsupport::makeTempDir("offline-raw"), "--raw", "--offline"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--offline relinks the Markdown of the pages"), std::string::npos) << r.err;
}

}  // namespace
