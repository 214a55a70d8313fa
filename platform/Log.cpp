/*
 * Formats log text and hands finished lines to syslog, to each registered LogCapture and, when
 * switched on, to stderr. formatLog() only builds a string; logLine() does the delivery. A
 * LogCapture registers itself for its lifetime in a shared list, whose mutex also covers delivery
 * to the captures.
 */
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <syslog.h>

namespace platform {
namespace {

std::atomic<bool> g_mirror{false};

struct Sinks {
    // Taken before a capture's own mutex_, so code holding mutex_ must not log or take this one.
    std::mutex mutex;
    std::vector<LogCapture*> captures;
};
Sinks& sinks() {
    static Sinks s;
    return s;
}

void openSyslogOnce() {
    // The static initialiser runs openlog once, even with several threads logging first.
    static const bool opened = [] {
        openlog("Tolvex", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

std::string formatReal(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The argument's own kind decides first: text ignores the conversion, and a real under an integer
// conversion loses its fraction (3.9 gives "3").
std::string argText(const LogArg& a, char conversion, int decimals) {
    switch (a.kind) {
    case LogArg::Kind::Text: return a.text;
    case LogArg::Kind::Integer:
        if (conversion == 'f') return formatReal(static_cast<double>(a.integer), decimals);
        return std::to_string(a.integer);
    case LogArg::Kind::Real:
        if (conversion == 'f') return formatReal(a.real, decimals);
        if (conversion == '@') return formatReal(a.real, 6);
        return std::to_string(static_cast<long long>(a.real));
    }
    return {};
}

}  // namespace

std::string formatLog(std::string_view format, const std::vector<LogArg>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    // Index of the next unused argument. "%.2f of %@" with 3.14159 and "x" gives "3.14 of x";
    // surplus arguments are ignored.
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int decimals = 6;
        if (format[j] == '.') {
            ++j;
            // Digits may be missing, so "%.f" means no decimals.
            decimals = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') decimals = decimals * 10 + (format[j++] - '0');
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'q' || format[j] == 'h')) ++j;
        // The format ended inside a specifier; its text is kept as it stands.
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char conv = format[j];
        // An unknown conversion such as "%s" is copied through and uses up no argument.
        if (conv != '@' && conv != 'i' && conv != 'd' && conv != 'u' && conv != 'f') {
            out.append(format.substr(i, j - i + 1));
            i = j;
            continue;
        }
        if (next < args.size()) {
            out += argText(args[next++], conv == 'f' ? 'f' : (conv == '@' ? '@' : 'i'), decimals);
        } else {
            out += "(null)";
        }
        i = j;
    }
    return out;
}

void logLine(std::string_view line) {
    openSyslogOnce();
    std::string text(line);
    // The fixed "%s" keeps percent signs in the line from being read as conversions.
    syslog(LOG_NOTICE, "%s", text.c_str());
    {
        auto& s = sinks();
        std::lock_guard lock(s.mutex);
        // append() runs under the list's lock, so it must not call logLine(), which would lock the
        // same mutex again.
        for (auto* c : s.captures) c->append(text);
    }
    if (g_mirror.load(std::memory_order_relaxed)) {
        std::string out = text;
        if (out.empty() || out.back() != '\n') out += '\n';
        std::fwrite(out.data(), 1, out.size(), stderr);
    }
}

void setLogMirrorToStderr(bool on) { g_mirror = on; }

LogCapture::LogCapture() {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(this);
}

// Waits for a delivery in progress, so no logLine() call still holds this pointer afterwards.
LogCapture::~LogCapture() {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
}

void LogCapture::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
    // An empty fragment matches as soon as one line exists.
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
        if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace platform
