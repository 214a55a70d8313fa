// An HTTP server on 127.0.0.1 for tests, on a free port, running on its own thread.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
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

    // Serves the files of `folder` under `prefix`, as a static site does. The library compresses
    // every text response itself, with brotli at its slowest quality when the client accepts it
    // (about 4 s of processor time for a 2.5 MB page, where gzip takes 0.05 s); on a busy machine
    // that outlasts a crawler's time-out before the first byte is sent. So this server leaves
    // brotli out of what it negotiates and compresses with gzip at most.
    bool serveFolder(const std::string& prefix, const std::string& folder) {
        server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
            // The library hands its own, non-const request object to this hook.
            auto& headers = const_cast<httplib::Request&>(req).headers;
            auto it = headers.find("Accept-Encoding");
            if (it != headers.end()) {
                std::string kept;
                std::size_t at = 0;
                const std::string& value = it->second;
                while (at <= value.size()) {
                    std::size_t end = std::min(value.find(',', at), value.size());
                    std::string token = value.substr(at, end - at);
                    token.erase(0, token.find_first_not_of(" \t"));
                    std::string name = token.substr(0, token.find_first_of(" \t;"));
                    if (!name.empty() && name != "br") kept += (kept.empty() ? "" : ", ") + token;
                    at = end + 1;
                }
                if (kept.empty()) headers.erase(it);
                else it->second = kept;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        return server_.set_mount_point(prefix, folder);
    }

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
