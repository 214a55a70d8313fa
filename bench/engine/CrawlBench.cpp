// Crawls a generated site of 10,000 pages served from 127.0.0.1 and reports, for 1, 4 and 12
// transfers at once: pages per second, the crawler's CPU time and its peak memory.
//
//   build/<dir>/bin/tolvex_engine_bench [pages] [transfers...]
//
// The server runs in a child process of its own and every crawl in a fresh child process, so
// the CPU time and the peak resident size are the crawler's alone.
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Page i: a title, some paragraphs and about twenty links (the next pages, a few far ones, and
// a navigation bar), about 6 KB, like a page of a documentation site.
std::string pageBody(int i, int pages) {
    std::string b = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page " + std::to_string(i) +
                    "</title></head><body><nav>";
    for (int n : {0, 1, 2, 3, 4}) b += "<a href=\"/doc/" + std::to_string(n) + ".html\">Section " + std::to_string(n) + "</a> ";
    b += "</nav><h1>Chapter " + std::to_string(i) + "</h1>";
    // Unsigned arithmetic wraps by definition, so the multiplication is well defined and scatters
    // the seeds of neighbouring pages. The seed depends on the page number alone, so a page has
    // the same links in every run.
    unsigned seed = static_cast<unsigned>(i) * 2654435761u;
    for (int p = 0; p < 12; ++p) {
        b += "<p>This paragraph explains part " + std::to_string(p) +
             " of the topic in plain words, with <em>emphasis</em> where it helps and a <strong>strong</strong> "
             "remark now and then, so that the page is about as long as a real manual page.</p>\n";
        // Even paragraphs link a little ahead: page 10 of 10000 links to 11, 13, 15 and so on. The
        // first of these is always the next page, so a crawl from page 0 can reach every page; the
        // modulo leads the last page back to 0.
        int target = (i + p + 1) % pages;
        if (p % 2 == 1) {
            // Odd paragraphs take a pseudo-random target. For page 0 the seed starts at 0, the
            // first step makes it 12345, and with 10000 pages the link goes to 2345.
            seed = seed * 1103515245u + 12345u;
            target = static_cast<int>(seed % static_cast<unsigned>(pages));
        }
        b += "<p>See <a href=\"/doc/" + std::to_string(target) + ".html\">chapter " + std::to_string(target) + "</a>.</p>\n";
    }
    // This is the next page again, with a fragment. It must not count as a page of its own, since
    // main expects exactly as many pages as were generated.
    b += "<footer><a href=\"/doc/" + std::to_string((i + 1) % pages) + ".html#top\">Next</a></footer></body></html>";
    return b;
}

std::string gzip(const std::string& in) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can have, so a single deflate call with
    // Z_FINISH completes the stream. It is asked after the initialisation because the bound
    // depends on those parameters.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A small static HTTP/1.1 server with keep-alive, a thread per connection, serving the pages
// from memory, gzip-compressed up front when the client accepts it (as a server with
// precompressed static files does; the crawler still inflates every page). A general-purpose
// test server costs more per request than the crawler does, and would measure itself.
void serveConnection(int fd, const std::vector<std::string>* bodies, const std::vector<std::string>* compressed) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buf;
    char chunk[16384];
    while (true) {
        std::size_t end;
        // The search comes before the read, because an earlier read may already have brought in
        // the next request.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(fd);
                return;
            }
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        std::string head = buf.substr(0, end);
        // Only the head is removed; bytes after it stay for the next turn. Requests are taken to
        // have no body.
        buf.erase(0, end + 4);
        std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        // For "GET /doc/7.html HTTP/1.1" the spaces are at 3 and 15, so 11 characters from
        // position 4 give "/doc/7.html". The path is cut out before the head is lowercased and so
        // keeps its case.
        std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto ae = head.find("\r\naccept-encoding:");
        // The search for gzip stays within this one header line. Its end is looked for from ae + 2
        // because ae points at the line break before the header; when it is the last header no end
        // is found and substr takes the rest.
        bool gz = ae != std::string::npos && head.substr(ae, head.find("\r\n", ae + 2) - ae).find("gzip") != std::string::npos;
        int n = -1;
        // Any path without a page number in range ends up as -1 and gets the 404. With 10000 pages
        // the last valid number is 9999.
        if (std::sscanf(path.c_str(), "/doc/%d.html", &n) != 1 || n < 0 || n >= static_cast<int>(bodies->size())) n = -1;
        std::string response;
        if (n < 0) {
            // The zero length tells a client on a kept-open connection that the response is
            // complete.
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        } else {
            const std::string& body = gz ? (*compressed)[static_cast<std::size_t>(n)] : (*bodies)[static_cast<std::size_t>(n)];
            response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + (gz ? "\r\nContent-Encoding: gzip" : "") + "\r\n\r\n" + body;
        }
        // write may accept only part of the response, so the loop continues from the offset
        // reached.
        for (std::size_t off = 0; off < response.size();) {
            ssize_t w = write(fd, response.data() + off, response.size() - off);
            if (w <= 0) {
                close(fd);
                return;
            }
            off += static_cast<std::size_t>(w);
        }
    }
}

// Builds all bodies before it opens the socket and reports the port, so the parent's wait for the
// port also covers this preparation and no crawl is timed against it. It never returns; the parent
// ends it with a signal. The two vectors are never freed, because detached connection threads read
// them until the process ends.
[[noreturn]] void runServer(int pages, int readyFd) {
    auto* bodies = new std::vector<std::string>();
    auto* compressed = new std::vector<std::string>();
    for (int i = 0; i < pages; ++i) {
        bodies->push_back(pageBody(i, pages));
        compressed->push_back(gzip(bodies->back()));
    }
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back in network byte
    // order.
    addr.sin_port = 0;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd, SOMAXCONN) != 0) _exit(1);
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    if (write(readyFd, &port, sizeof port) != sizeof port) _exit(1);
    close(readyFd);
    while (true) {
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serveConnection, fd, bodies, compressed).detach();
    }
}

// Travels through a pipe as raw bytes from the crawl's process to the parent, so it must stay
// trivially copyable: no strings, containers or pointers.
struct Result {
    std::int64_t pages = 0;
    std::int64_t bytes = 0;
    double seconds = 0;
};

Result crawlOnce(int port, int transfers) {
    auto& s = platform::Settings::standard();
    platform::prepareSettingsAtLaunch(s);
    s.setOverride(platform::keys::numberOfThreads, std::int64_t{transfers});
    s.setOverride(platform::keys::delay, 0.0);
    s.setOverride(platform::keys::limitRPM, false);
    s.setOverride(platform::keys::loadImages, false);
    s.setOverride(platform::keys::internalOnly, true);
    Result r;
    bool finished = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers are registered before the crawl starts, so no early notification is missed.
    // They hold references to locals of this function, and the any_cast needs exactly this shared
    // pointer type or it throws.
    center.addObserver(engine::kUrlHasData, [&](const platform::Notification& n) {
        auto link = std::any_cast<std::shared_ptr<const engine::CorvLink>>(n.object);
        r.pages++;
        if (link->getData()) r.bytes += static_cast<std::int64_t>(link->getData()->size());
    });
    center.addObserver(engine::kCrawlDidFinish, [&](const platform::Notification&) { finished = true; });
    // The time includes creating the hub but not preparing the settings.
    auto start = std::chrono::steady_clock::now();
    auto hub = engine::CorvHub::initWithStartingUrl("http://127.0.0.1:" + std::to_string(port) + "/doc/0.html");
    hub->go();
    platform::MainLoop::main().runUntil([&] { return finished; }, 600);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int pages = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::vector<int> transfers;
    for (int i = 2; i < argc; ++i) transfers.push_back(std::atoi(argv[i]));
    if (transfers.empty()) transfers = {1, 4, 12};

    // Settings of this run live in a temporary home, never the user's.
    auto home = std::filesystem::temp_directory_path() / ("tolvex-engine-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // Requests to the loopback address must go straight to the test server. This happens before
    // the forks, so the child processes inherit the cleaned environment.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);

    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        runServer(pages, ready[1]);
    }
    // Without this the parent would hold a write end itself, and the read below would wait forever
    // if the server died before reporting its port.
    close(ready[1]);
    int port = 0;
    if (read(ready[0], &port, sizeof port) != sizeof port) return 1;
    close(ready[0]);

    std::printf("crawl of %d generated pages from 127.0.0.1:%d\n", pages, port);
    std::printf("%9s %8s %9s %11s %9s %12s\n", "transfers", "pages", "seconds", "pages/s", "CPU s", "peak RSS MB");
    int status = 0;
    for (int t : transfers) {
        int out[2];
        if (pipe(out) != 0) return 1;
        // A new process per transfer count gives each crawl fresh settings and observers and a
        // peak memory of its own.
        pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            Result r = crawlOnce(port, t);
            if (write(out[1], &r, sizeof r) != sizeof r) _exit(1);
            // _exit skips the flushing of standard output. Table lines still buffered at the fork
            // were copied into the child and would otherwise be printed twice.
            _exit(0);
        }
        close(out[1]);
        Result r;
        bool got = read(out[0], &r, sizeof r) == sizeof r;
        close(out[0]);
        int childStatus = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, so the figures of earlier crawls and of the
        // server do not mix in.
        wait4(child, &childStatus, 0, &usage);
        // User and system time together: 1 s and 250000 µs plus 0 s and 500000 µs make 1.75 s.
        double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (!got) {
            std::printf("%9d  crawl failed\n", t);
            status = 1;
            continue;
        }
        // Linux gives ru_maxrss in KiB, hence the division by 1024.
        std::printf("%9d %8lld %9.3f %11.0f %9.3f %12.1f\n", t, static_cast<long long>(r.pages), r.seconds,
                    static_cast<double>(r.pages) / r.seconds, cpu, static_cast<double>(usage.ru_maxrss) / 1024.0);
        if (r.pages != pages) {
            std::printf("          expected %d pages\n", pages);
            status = 1;
        }
    }
    // The server loops until it is killed; waitpid then reaps it.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(home);
    return status;
}
