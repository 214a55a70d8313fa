// Shared helpers of the converter tests: settings for one test, parsers from text.
#pragma once

#include "converter/CorvMarkdownParser.h"
#include "platform/Defaults.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace convtest {

// Registers the defaults once and clears run-scoped overrides around each test.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] {
            platform::Settings::standard().registerDefaults(platform::registeredDefaults());
            return true;
        }();
        (void)registered;
        platform::Settings::standard().clearOverrides();
    }
    void TearDown() override { platform::Settings::standard().clearOverrides(); }
    static void set(std::string_view key, bool on) { platform::Settings::standard().setOverride(key, platform::Value{on}); }
};

// The conversion settings the store holds now (the defaults plus the test\'s overrides).
inline converter::Options currentOptions() { return converter::optionsFrom(platform::Settings::standard()); }

inline std::unique_ptr<converter::CorvMarkdownParser> parserFor(std::string_view html,
                                                                platform::StringEncoding encoding = 4,
                                                                const converter::Options& options = currentOptions()) {
    return converter::CorvMarkdownParser::initWithData(html, "", false, false, false, false, encoding, options);
}

// Bytes with control characters made visible, for failure messages.
inline std::string visible(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace convtest
