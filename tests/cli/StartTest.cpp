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

}  // namespace
