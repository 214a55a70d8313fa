/*
 * Checks printf-like log formatting with the extra %@ specifier, the capture of logged lines, and
 * the lookup of localized strings by key and table.
 */
#include "platform/Log.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Log, FormatsTheBehavioursOwnStrings) {
    EXPECT_EQ(formatLog("unable to initialise data from %@ error: %@", {"http://x/", "timeout"}),
              "unable to initialise data from http://x/ error: timeout");
    EXPECT_EQ(formatLog("%i pages in %.3f s\n", {12, 1.23456}), "12 pages in 1.235 s\n");
    // A %@ with no argument left prints "(null)" instead of failing.
    EXPECT_EQ(formatLog("100%% %@", {}), "100% (null)");
    LogCapture capture;
    Log("stored %@ (%i)", std::string("a.mdown"), 3);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"stored a.mdown (3)"});
}

TEST(Localization, TablesAndMissingKeys) {
    EXPECT_EQ(localizedString("Pause", "Corvane"), "Pause");
    EXPECT_EQ(localizedString("~/Library/Application Support/Tolvex", "Tolvex"), "~/.local/share/Tolvex");
    // A key with no entry comes back unchanged.
    EXPECT_EQ(localizedString("no such key", "Corvane"), "no such key");
    addLocalizedStrings("", {{"helpKey", "Help text."}});
    EXPECT_EQ(localizedString("helpKey"), "Help text.");
}
