// Every fixed limit of the crawl engine, with the reason for its value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace engine {

// A page or image larger than this is skipped: nothing a Markdown archive wants is that big,
// and it bounds the memory one transfer can take.
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024 * 1024;
// Memory for bodies in flight. Every transfer may hold a body up to kLargeBodyBytes; beyond
// that it needs one of kMaxLargeBodies places, so that many transfers of huge bodies or gzip
// bombs at once hold at most numberOfThreads x 2 MiB + 3 x 64 MiB instead of numberOfThreads x
// 64 MiB (a 64-transfer crawl of such a page stays under 400 MiB). A transfer that finds no
// place free is ended, its buffer freed, and fetched again later with a place kept for it:
// pages this large are rare, and each such address is fetched again at most once.
inline constexpr std::size_t kLargeBodyBytes = 2u * 1024 * 1024;
inline constexpr int kMaxLargeBodies = 3;
// Redirect hops followed for one address before it is given up (browsers stop near 20 too).
inline constexpr int kMaxRedirects = 20;
// Upper bound for "numberOfThreads": more transfers at once than this only hurts a site.
inline constexpr int kMaxTransfers = 64;
// Back-pressure: fetching waits while this many delivered pages and images have not yet been
// handled on the main thread, or while they hold this many bytes. It keeps memory bounded
// however large the site is and however slow the main thread.
inline constexpr std::size_t kMaxUndeliveredItems = 256;
inline constexpr std::int64_t kMaxUndeliveredBytes = 96LL * 1024 * 1024;
// Progress notifications are posted at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{100};
// A robots.txt larger than this is read only up to here (the usual crawler cut-off).
inline constexpr std::size_t kMaxRobotsBytes = 512 * 1024;
// Distinct link addresses of one page whose resolution is remembered while its links are found:
// pages repeat their menus and index links, and the limit keeps the memory this takes
// independent of the page.
inline constexpr std::size_t kRememberedLinkAddresses = 4096;
// Link resolutions and offered addresses one page worker remembers across pages (each about a
// hundred bytes): enough for the links the pages of a large folder share, a few MB per worker.
inline constexpr std::size_t kRememberedResolutions = 16384;
inline constexpr std::size_t kRememberedOffers = 16384;
// Longest address the engine accepts; longer ones are usually generated traps.
inline constexpr std::size_t kMaxUrlLength = 8192;
// A 429 or 503 is a site asking for time, not a broken page: it is tried this many more times.
inline constexpr int kMaxBusyRetries = 3;
// The wait before trying a busy answer again when the site named none (doubled at each try).
inline constexpr std::chrono::seconds kBusyBackoff{2};
// The longest wait a Retry-After may ask for; a site asking for more is given up on sooner
// rather than holding the crawl for hours.
inline constexpr std::chrono::seconds kMaxRetryAfter{120};
// A reset connection or a time-out is tried once more after this pause: such faults are often
// momentary, and a second one means the address is broken.
inline constexpr std::chrono::seconds kTransportRetryDelay{1};

// Page workers only find links and convert, which is quick next to fetching: one per transfer
// slot and per core, and no more than this, past which they only contend for the queue.
inline constexpr int kMaxPageWorkers = 16;
// Pages fetched but not yet taken by a worker, per worker, on top of one per transfer slot:
// enough to keep every worker busy without holding many bodies in memory.
inline constexpr int kQueuedPagesPerWorker = 4;
// The transfer thread wakes at least this often to start queued requests and notice a pause.
inline constexpr std::chrono::milliseconds kTransferLoopTick{200};
// robots.txt redirects followed within the site; past them the redirect answer itself is
// judged as the robots file's answer.
inline constexpr int kMaxRobotsRedirects = 5;
// How much of a page's start is searched for its head's robots "nofollow" meta tag.
inline constexpr std::size_t kNofollowHeadBytes = 64 * 1024;

}  // namespace engine
