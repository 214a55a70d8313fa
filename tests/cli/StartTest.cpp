// How `tolvex` starts without a command: it opens the window only where there is a display.
#include "tests/cli/CliRunner.h"
#include "tests/support/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using testsupport::runTolvex;

// Removes the display variables for one test and puts them back afterwards.
class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
        }
    }
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(NoDisplay, TheWindowIsRefusedWithOneLineAndStatusTwo) {
    // No arguments opens the window; so does a lone file or address. An empty DISPLAY is none.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"page.html"}}) {
        for (const char* display : {static_cast<const char*>(nullptr), ""}) {
            if (display) setenv("DISPLAY", display, 1);
            const auto r = runTolvex(args);
            SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("tolvex: no display"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("tolvex convert"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            unsetenv("DISPLAY");
        }
    }
}

TEST_F(NoDisplay, CommandsStillRunWithoutADisplay) {
    EXPECT_EQ(runTolvex({"--help"}).status, 0);
    const auto r = runTolvex({"convert", "-"}, "<p>Hello</p>");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello"), std::string::npos) << r.out;
}

// The HTTP library (and what it pulls in) is loaded on the first request only: converting
// local input never loads it, and a web address still converts.
TEST(Start, TheHttpLibraryIsLoadedOnlyForARequest) {
    testsupport::LocalServer server;
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>From the server</p>", "text/html; charset=utf-8");
    });
    server.start();
    setenv("LD_DEBUG", "libs", 1);
    const auto local = runTolvex({"convert", "-"}, "<p>Hello</p>");
    const auto remote = runTolvex({"convert", server.url("/page")});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_NE(local.out.find("Hello"), std::string::npos) << local.out;
    EXPECT_EQ(local.err.find("libcurl"), std::string::npos) << local.err;
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_NE(remote.out.find("From the server"), std::string::npos) << remote.out;
    EXPECT_NE(remote.err.find("libcurl.so.4"), std::string::npos) << "the loader saw no libcurl at all";
}

// ICU's charset detector library is loaded only when a page's charset has to be guessed: a page
// that is valid UTF-8 never loads it, and a page without a declaration that is not UTF-8 still
// gets the detector's guess.
TEST(Start, TheCharsetDetectorIsLoadedOnlyForAGuess) {
    const std::string dir = testsupport::tempHome() + "/detector";
    ASSERT_TRUE(platform::files::createDirectory(dir, true));
    const std::string plain = dir + "/plain.html", guessed = dir + "/guessed.html";
    ASSERT_TRUE(platform::files::writeFile(plain, "<p>Plain words</p>"));
    // French in windows-1252 ("cœur déçu"), no charset anywhere: not UTF-8, and the
    // detector is sure of it.
    std::string text;
    for (int i = 0; i < 3; ++i) {
        text += "Le c\x9Cur d\xE9\xE7u mais l'\xE2me plut\xF4t na\xEFve, Lou\xFFs r\xEAva de crapa\xFCter en cano\xEB "
                "au del\xE0 des \xEEles, pr\xE8s du m\xE4lstr\xF6n o\xF9 br\xFBlent les nov\xE6. ";
    }
    ASSERT_TRUE(platform::files::writeFile(guessed, "<html><body><p>" + text + "</p></body></html>"));
    setenv("LD_DEBUG", "libs", 1);
    const auto a = runTolvex({"convert", plain});
    const auto b = runTolvex({"convert", guessed});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("Plain words"), std::string::npos) << a.out;
    EXPECT_EQ(a.err.find("libicui18n"), std::string::npos) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("Le c\u0153ur d\u00e9\u00e7u mais l'\u00e2me"), std::string::npos) << b.out;
    EXPECT_NE(b.err.find("libicui18n.so"), std::string::npos) << "the loader saw no libicui18n at all";
}

// The command line reads no property lists (only the window's paste does), so it does not load
// the property list library.
TEST(Start, ThePropertyListLibraryIsNotLoaded) {
    setenv("LD_DEBUG", "libs", 1);
    const auto r = runTolvex({"convert", "-"}, "<p>Hello</p>");
    unsetenv("LD_DEBUG");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("libicuuc"), std::string::npos) << "the loader's report is missing: " << r.err;
    EXPECT_EQ(r.err.find("libplist"), std::string::npos) << r.err;
}

}  // namespace
