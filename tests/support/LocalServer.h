// An HTTP server on 127.0.0.1 for tests, on a free port, running on its own thread.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LocalServer {
public:
    LocalServer() {
        // The library listens with a backlog of 5; bursts of connections then wait a second
        // for a SYN retry. Widen the backlog on the bound socket before serving.
        server_.set_socket_options([this](socket_t fd) {
            int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            fd_ = fd;
        });
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(logMutex_);
            requests_.push_back(req.path + (req.params.empty() ? "" : "?" + queryOf(req)));
        });
    }
    ~LocalServer() { stop(); }

    httplib::Server& server() { return server_; }

    // Binds a free port and starts serving; returns the port.
    int start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
        if (fd_ >= 0) ::listen(fd_, SOMAXCONN);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return port_;
    }
    void stop() {
        if (thread_.joinable()) {
            while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            server_.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Paths (with query) of every request answered so far, in order of completion.
    std::vector<std::string> requests() const {
        std::lock_guard lock(logMutex_);
        return requests_;
    }
    void clearRequests() {
        std::lock_guard lock(logMutex_);
        requests_.clear();
    }

private:
    static std::string queryOf(const httplib::Request& req) {
        std::string q;
        for (const auto& [k, v] : req.params) {
            if (!q.empty()) q += "&";
            q += k + "=" + v;
        }
        return q;
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    socket_t fd_ = -1;
    mutable std::mutex logMutex_;
    std::vector<std::string> requests_;
};

}  // namespace testsupport
