// Every fixed limit of the crawl engine, with the reason for its value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace engine {

// A page or image larger than this is skipped: nothing a Markdown archive wants is that big,
// and it bounds the memory one transfer can take.
inline constexpr std::int64_t kMaxBodyBytes = 64LL * 1024 * 1024;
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

}  // namespace engine
