// The request-rate rule: turns "maxRPM" and "numberOfThreads" into the engine's "delay"
// (seconds between one thread's requests), using fewer threads (down to 3) where a thread's
// delay would otherwise be above 3 seconds.
#pragma once

#include "crawl/SettingsWriter.h"

#include <cstdint>

namespace crawl {

struct RequestRate {
    bool limited = false;        // "limitRPM" was on
    float delay = 0;             // stored under "delay"
    std::int32_t threads = 0;    // k of the rule (only meaningful when limited)
    std::int32_t maxRPM = 0;     // stored or kept under "maxRPM"
    bool threadsWritten = false; // "numberOfThreads" was rewritten
};

// Applies the rule to the store and returns what it decided.
RequestRate recalcDelay(const SettingsWriter& writer);

}  // namespace crawl
