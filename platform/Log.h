// The system log: one line per call, formatted with the behaviour's own format strings.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// An argument of a log format: "%@" takes text, "%i" an integer, "%.3f" (or "%f") a real.
struct LogArg {
    enum class Kind { Text, Integer, Real } kind;
    std::string text;
    std::int64_t integer = 0;
    double real = 0;

    LogArg(std::string_view s) : kind(Kind::Text), text(s) {}
    LogArg(const std::string& s) : kind(Kind::Text), text(s) {}
    LogArg(const char* s) : kind(Kind::Text), text(s ? s : "(null)") {}
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    LogArg(T v) : kind(Kind::Integer), integer(static_cast<std::int64_t>(v)) {}
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    LogArg(T v) : kind(Kind::Real), real(static_cast<double>(v)) {}
};

// Expands "%@", "%i", "%d", "%li", "%lld", "%lu", "%f", "%.Nf" and "%%" in `format`.
std::string formatLog(std::string_view format, const std::vector<LogArg>& args);

// Writes one already formatted line to syslog (identity "Tolvex"), the capture sinks and,
// when mirroring is on, stderr.
void logLine(std::string_view line);

template <typename... Args>
void Log(std::string_view format, Args&&... args) {
    logLine(formatLog(format, std::vector<LogArg>{LogArg(std::forward<Args>(args))...}));
}

// Mirrors every line to stderr (the command line's --verbose).
void setLogMirrorToStderr(bool on);

// Collects the lines logged while it lives (tests read them).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

    void append(std::string_view line);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace platform
