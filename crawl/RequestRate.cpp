#include "crawl/RequestRate.h"

#include "platform/Log.h"
#include "platform/SettingKeys.h"

#include <limits>

namespace crawl {
namespace {
// The delay for m requests a minute spread over k threads, narrowed to the stored 32-bit real.
float delayFor(std::int32_t m, std::int32_t k) {
    std::int32_t perThread = m / k;
    // More threads than requests a minute: no request per thread; the steps below then apply.
    if (perThread == 0) return std::numeric_limits<float>::infinity();
    return static_cast<float>(60.0 / static_cast<double>(perThread));
}
}  // namespace

RequestRate recalcDelay(const SettingsWriter& writer) {
    const platform::Settings& s = writer.settings();
    RequestRate r;
    if (!s.boolForKey(platform::keys::limitRPM)) {
        writer.setFloat(platform::keys::delay, 0.0f);
        writer.setInteger(platform::keys::maxRPM, 2000);
        r.maxRPM = 2000;
        return r;
    }
    r.limited = true;
    std::int32_t m = s.intValue(platform::keys::maxRPM);
    std::int32_t t = s.intValue(platform::keys::numberOfThreads);
    if (m <= 29) {
        writer.setInteger(platform::keys::maxRPM, 30);
        m = 30;
    }
    std::int32_t k = t > 0 ? t : 1;
    float d = delayFor(m, k);
    if (k >= 4 && d > 3.0f) {
        if (k >= 19) {
            d = delayFor(m, 18);
            k = 18;
        }
        if (k >= 13 && d > 3.0f) {
            d = delayFor(m, 12);
            k = 12;
        }
        if (k >= 9 && d > 3.0f) {
            d = delayFor(m, 8);
            k = 8;
        }
        if (k >= 4 && d > 3.0f) {
            d = delayFor(m, 3);
            k = 3;
        }
        writer.setInteger(platform::keys::numberOfThreads, k);
        r.threadsWritten = true;
    }
    platform::Log("delay is set to %.3f, max threads is %i, max requests per min is %i", d, k, m);
    writer.setFloat(platform::keys::delay, d);
    r.delay = d;
    r.threads = k;
    r.maxRPM = m;
    return r;
}

}  // namespace crawl
