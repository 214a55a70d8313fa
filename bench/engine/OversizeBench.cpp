// Peak memory of a crawl whose pages are mostly over the body cap: a home page linking to 32
// endless streamed HTML bodies, 32 endless gzip bombs (each 1 MiB of zeros per 1 KiB sent) and
// 8 good pages, crawled with 64 transfers (or the counts given).
//
//   build/<dir>/bin/tolvex_oversize_bench [transfers] [huge bodies] [bombs]
//
// The server runs in a child process and the crawl in another, so the peak resident size
// reported is the crawler's alone. It prints the peak, the wall time and the good pages
// delivered (all of them, or the run is a failure).
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures the peak memory of a crawl against a loopback server whose front page links to bodies
// that never end and to a few short good pages. The parent opens the listening socket before it
// forks, so the port is known to both children and early connections queue until the server
// accepts them. The crawler child sends its counts back through a pipe, while the kernel supplies
// its memory figure when it is reaped. The run succeeds only if every good page arrived and the
// crawl reported its end exactly once.
constexpr int kGoodPages = 8;

bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; a SIGPIPE would end the
        // whole server with all its threads. The false that follows is what stops the endless
        // senders.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One deflate stretch of 1 MiB of zeros, without the stream's end, sent again and again after
// a gzip header: an endless body that decodes at about 1000:1.
struct Bomb {
    std::string head, repeat;
    Bomb() {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        std::string zeros(1 << 20, '\0');
        std::string out(1 << 16, '\0');
        auto run = [&](int flush) {
            std::string chunk;
            z.next_in = reinterpret_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(zeros.size());
            // A completely filled output buffer means deflate may have more to deliver, so it is
            // called again with the same flush mode until some room is left over.
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                chunk.append(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0);
            return chunk;
        };
        // The first run also carries the gzip header, so it is sent once. A full flush ends on a
        // byte boundary and resets the compression state, so the second run refers to nothing
        // before it and can be repeated any number of times.
        head = run(Z_FULL_FLUSH);
        repeat = run(Z_FULL_FLUSH);
        deflateEnd(&z);
    }
};

void serve(int fd, int huge, int bombs) {
    // Built once, by the first connection that gets here; the language makes other threads wait
    // for it, and afterwards they only read it.
    static const Bomb bomb;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    // Assumes a GET request: in "GET /good/3 HTTP/1.1" the next space is at 11, so 7 characters
    // from position 4 give "/good/3".
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
    if (path == "/") {
        std::string body = "<html><body>";
        for (int i = 0; i < huge; ++i) body += "<a href=\"/huge/" + std::to_string(i) + "\">h</a>";
        for (int i = 0; i < bombs; ++i) body += "<a href=\"/bomb/" + std::to_string(i) + "\">b</a>";
        for (int i = 0; i < kGoodPages; ++i) body += "<a href=\"/good/" + std::to_string(i) + "\">g</a>";
        body += "</body></html>";
        sendAll(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    } else if (path.rfind("/huge/", 0) == 0) {
        // No Content-Length is sent, so the body lasts as long as the connection. The loop ends
        // only when the client hangs up.
        if (!sendAll(fd, head + "\r\n<html><body><p>")) return;
        const std::string block(1 << 16, 'x');
        while (sendAll(fd, block)) {
        }
    } else if (path.rfind("/bomb/", 0) == 0) {
        if (!sendAll(fd, head + "Content-Encoding: gzip\r\n\r\n" + bomb.head)) return;
        while (sendAll(fd, bomb.repeat)) {
        }
    } else {
        // Every other path gets a short complete page, whether it begins with /good/ or not; the
        // crawler counts only addresses that contain /good/.
        std::string body = "<html><body><p>good page " + path + "</p></body></html>";
        sendAll(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int transfers = argc > 1 ? std::atoi(argv[1]) : 64;
    const int huge = argc > 2 ? std::atoi(argv[2]) : 32;
    const int bombs = argc > 3 ? std::atoi(argv[3]) : 32;

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    pid_t server = fork();
    if (server == 0) {
        for (;;) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::thread([fd, huge, bombs] {
                serve(fd, huge, bombs);
                ::close(fd);
            }).detach();
        }
    }
    ::close(listener);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    // Taken before the fork, so the wall time also covers starting the process and preparing its
    // settings.
    const auto started = std::chrono::steady_clock::now();
    pid_t crawler = fork();
    if (crawler == 0) {
        ::close(pipeFds[0]);
        auto& settings = platform::Settings::standard();
        platform::prepareSettingsAtLaunch(settings);
        settings.setOverride(platform::keys::numberOfThreads, std::int64_t{transfers});
        settings.setOverride(platform::keys::timeout, std::int64_t{60});
        settings.setOverride(platform::keys::loadImages, false);
        // Finishes are counted, not just flagged, so a second end notification would show up and
        // fail the run.
        int good = 0, finished = 0;
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(engine::kUrlHasData, [&](const platform::Notification& n) {
            auto link = std::any_cast<std::shared_ptr<const engine::CorvLink>>(n.object);
            if (link->getActualLinkUrl().find("/good/") != std::string::npos) ++good;
        });
        center.addObserver(engine::kCrawlDidFinish, [&](const platform::Notification&) { ++finished; });
        {
            // The inner scope destroys the hub before the result is written, as _exit runs no
            // destructors of locals.
            auto hub = engine::CorvHub::initWithStartingUrl("http://127.0.0.1:" + std::to_string(port) + "/");
            hub->go();
            platform::MainLoop::main().runUntil([&] { return finished > 0; }, 600);
        }
        std::string result = std::to_string(good) + " " + std::to_string(finished);
        (void)!::write(pipeFds[1], result.data(), result.size());
        _exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    // Waiting before reading works because the few bytes of the result fit in the pipe's buffer,
    // so the child can write them and exit without a reader.
    wait4(crawler, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Zero-filled and read one byte short, so the text is always terminated for sscanf. A crawler
    // that dies early leaves it empty, both counts stay 0 and the run fails.
    char result[64] = {0};
    (void)!::read(pipeFds[0], result, sizeof result - 1);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    int good = 0, finished = 0;
    std::sscanf(result, "%d %d", &good, &finished);
    std::printf("transfers %d, huge bodies %d, gzip bombs %d: peak %ld MiB, %.1f s, %d of %d good pages, finished %d\n",
                transfers, huge, bombs, usage.ru_maxrss / 1024, seconds, good, kGoodPages, finished);
    return good == kGoodPages && finished == 1 ? 0 : 1;
}
