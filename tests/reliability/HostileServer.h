// A small HTTP server on 127.0.0.1 that speaks raw bytes, for the faults a well-behaved server
// library cannot produce: a connection reset in the middle of a body, a server that accepts and
// never answers, a drip of one byte a second, malformed status lines and headers, broken
// chunked encoding, endless streamed and compressed bodies. It also serves ordinary pages, so
// one server (one host and port) can be a whole site for a crawl.
//
// Every connection gets its own thread and is closed after one response. stop() wakes every
// handler (they sleep in short steps and check `stopping`) and joins all threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class HostileServer {
public:
    struct Connection {
        int fd = -1;
        std::string method;
        std::string target;  // path and query as requested
        std::string head;    // the whole request head
        const std::atomic<bool>* stopping = nullptr;

        // Writes all of `bytes`; false once the peer has gone or the server stops.
        bool send(std::string_view bytes) const {
            while (!bytes.empty()) {
                if (stopping->load()) return false;
                ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
        // Sleeps in short steps; false when the server stops meanwhile.
        bool sleepFor(std::chrono::milliseconds total) const {
            auto end = std::chrono::steady_clock::now() + total;
            while (std::chrono::steady_clock::now() < end) {
                if (stopping->load()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return !stopping->load();
        }
        // Waits until the server stops, answering nothing.
        void hang() const {
            while (sleepFor(std::chrono::milliseconds(100))) {
            }
        }
        // Ends the connection with a TCP reset instead of an orderly close.
        void reset() const {
            linger lg{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        // A complete response with a length and "Connection: close".
        bool respond(int status, std::string_view contentType, std::string_view body,
                     std::string_view extraHeaders = {}) const {
            std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
            if (!contentType.empty()) h += "Content-Type: " + std::string(contentType) + "\r\n";
            h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            h += std::string(extraHeaders);
            h += "Connection: close\r\n\r\n";
            return send(h) && (method == "HEAD" || send(body));
        }
        bool redirect(int status, std::string_view location) const {
            return respond(status, "text/html", "<a href=\"moved\">moved</a>",
                           "Location: " + std::string(location) + "\r\n");
        }
        static std::string reason(int status) {
            switch (status) {
                case 200: return "OK";
                case 301: return "Moved Permanently";
                case 302: return "Found";
                case 404: return "Not Found";
                case 500: return "Internal Server Error";
                case 503: return "Service Unavailable";
                default: return "Status";
            }
        }
    };
    using Handler = std::function<void(const Connection&)>;

    HostileServer() = default;
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;
    ~HostileServer() { stop(); }

    // Exact paths (without the query) first, then the longest matching prefix, else 404.
    void on(const std::string& path, Handler h) { exact_[path] = std::move(h); }
    void onPrefix(const std::string& prefix, Handler h) { prefixes_[prefix] = std::move(h); }

    int start() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, SOMAXCONN) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof a;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptThread_ = std::thread([this] { acceptLoop(); });
        return port_;
    }

    void stop() {
        if (!acceptThread_.joinable()) return;
        stopping_ = true;
        acceptThread_.join();
        ::close(listenFd_);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Request targets received so far (path and query), in arrival order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t countRequests(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return std::count_if(requests_.begin(), requests_.end(),
                             [&](const std::string& r) { return r.compare(0, prefix.size(), prefix) == 0; });
    }
    // Bytes of response bodies written so far (for showing that a stream was cut short).
    std::uint64_t bytesSent() const { return sent_.load(); }
    void addSent(std::uint64_t n) { sent_ += n; }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            openFds_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        Connection c;
        c.fd = fd;
        c.stopping = &stopping_;
        // The request head, up to the blank line (a request body is never expected here).
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            c.method = head.substr(0, sp1);
            c.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            c.head = head;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(c.target);
            }
            std::string path = c.target.substr(0, c.target.find('?'));
            if (auto it = exact_.find(path); it != exact_.end()) {
                it->second(c);
            } else {
                const Handler* best = nullptr;
                std::size_t bestLen = 0;
                for (const auto& [prefix, h] : prefixes_) {
                    if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= bestLen) {
                        best = &h;
                        bestLen = prefix.size();
                    }
                }
                if (best) (*best)(c);
                else c.respond(404, "text/html", "<html><body>not here</body></html>");
            }
        }
        {
            std::lock_guard lock(mutex_);
            openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
        }
        ::close(fd);
    }

    std::map<std::string, Handler> exact_;
    std::map<std::string, Handler> prefixes_;
    int listenFd_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> openFds_;
    std::vector<std::string> requests_;
};

// An endless gzip stream of zeros, made once: the gzip header and the first deflate blocks,
// then a stretch that decodes to one more MiB of zeros whatever came before it (its matches
// reach back only into zeros), to be repeated as often as wanted. The trailer never comes.
struct GzipBomb {
    std::string head;
    std::string repeat;  // decodes to kRepeatBytes zeros
    static constexpr std::size_t kRepeatBytes = 1 << 20;

    GzipBomb() {
        z_stream z{};
        // 31 = a 32 KiB window with the gzip wrapper.
        deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        std::string zeros(kRepeatBytes, '\0');
        head = deflateSome(z, zeros);
        repeat = deflateSome(z, zeros);
        deflateEnd(&z);
    }

private:
    static std::string deflateSome(z_stream& z, const std::string& input) {
        std::string out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        char buf[65536];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    }
};

// The peak resident set of this process so far, in MiB (VmHWM).
inline long peakRssMiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(f);
    return kb < 0 ? -1 : kb / 1024;
}

}  // namespace testsupport
