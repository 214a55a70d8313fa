// A site on 127.0.0.1 whose home page links to a handful of good pages and to every hostile
// answer a server can give (its 500 and 503 pages link to one more page that nothing else links), plus a second server on another host name ("localhost") that
// stands for the outside world and must never be asked for anything by a crawl.
#pragma once

#include "tests/reliability/HostileServer.h"
#include "tests/support/LocalServer.h"

#include <string>
#include <vector>

namespace testsupport {

// Builds a small web of scripted answers on two local servers, so that a test can point a loader
// or a crawler at it and then ask what was requested and how much was sent. The constructor
// registers a handler for each path first and starts the servers afterwards; links and redirects
// that contain a port are put together only when a request is answered. The home page is generated
// from the same two path lists the tests read, so a path added to either list is linked at once
// but still needs a handler if it is hostile. The robots choice changes only the answer for
// /robots.txt.
enum class RobotsKind { None, Huge, Garbage };

class HostileSite {
public:
    // The good pages: the path on the site and a sentence found only in that page.
    struct Good {
        std::string path;
        // Tests search delivered pages and archived files for this text, so it must not occur in
        // another page, nor in a link's words, or a lost page would pass as kept.
        std::string marker;
    };
    static const std::vector<Good>& goodPages() {
        // The home page must stay first, because its handler takes its own marker from element 0.
        // Paths are in their percent-encoded form, and the same string serves as link and as
        // handler key.
        static const std::vector<Good> pages = {
            {"/", "Home of the hostile site"},
            {"/good/1.html", "First good page survives"},
            {"/good/2.html", "Second good page survives"},
            {"/good/3.html", "Third good page survives"},
            {"/good/caf%C3%A9.html", "Accented address page survives"},
        };
        return pages;
    }
    // Hostile paths linked from the home page, each with what it does.
    static const std::vector<std::string>& hostilePaths() {
        // Only entry points are listed. /loop/b and the later /chain/ steps are reached through
        // redirects, and the /m/, /odd/ and further /cal/ pages through links in the pages listed
        // here.
        static const std::vector<std::string> paths = {
            "/reset", "/silent", "/drip", "/drip-fast", "/loop/a", "/self", "/chain/0", "/to-file", "/to-ftp", "/to-other",
            "/huge", "/huge-length", "/bomb", "/bad-status/garbage", "/bad-status/empty", "/bad-status/code",
            "/bad-header/no-colon", "/bad-header/huge", "/bad-header/nul", "/bad-header/two-lengths",
            "/bad-chunked/size", "/bad-chunked/short", "/bad-chunked/overflow", "/e500", "/e503",
            "/million", "/cal/2026-01", "/odd",
        };
        return paths;
    }

    // Linked only from the 500 and 503 pages, whose links a crawl does not follow: no crawl asks
    // for it, so no good page may link to it.
    static constexpr const char* kOnlyFromErrorPages = "/after/errors.html";
    static constexpr const char* kOnlyFromErrorPagesMarker = "Page linked only from an error page";
    // 6 * 2^30 = 6442450944 bytes. The tests allow two sixths of it, 2 GiB, as the total sent, so
    // lowering this value also tightens their limit.
    static constexpr std::uint64_t kEndlessBytes = 6ULL << 30;  // "several GB": more than any cap
    static constexpr int kMillion = 1000000;

    // Handlers capture this and read the ports when they run, which is why define() can come
    // before either server has started. The outside server answers any GET path with a
    // recognisable sentence, so a page fetched from it by mistake shows up in stored text as well
    // as in its request list.
    explicit HostileSite(RobotsKind robots = RobotsKind::None) : robots_(robots) {
        define();
        server_.start();
        outside_.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Outside page must not be fetched</body></html>", "text/html");
        });
        outside_.start();
    }

    std::string url(const std::string& path = "/") const { return server_.url(path); }
    std::string outsideUrl(const std::string& path = "/") const {
        return "http://localhost:" + std::to_string(outside_.port()) + path;
    }
    HostileServer& server() { return server_; }
    LocalServer& outside() { return outside_; }
    // Uses the site's own HTTP port, so the redirect target stays on this machine.
    std::string ftpUrl() const { return "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/file.txt"; }

private:
    using C = HostileServer::Connection;

    // Nothing is escaped: callers rely on this to put links, and in /odd raw bytes, into the body.
    static std::string page(const std::string& title, const std::string& body) {
        return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" + body +
               "</p></body></html>";
    }
    // Stops after the last header line without the blank line that ends the headers, so callers
    // add "\r\n" before the body. Each header in extra must bring its own line ending, or it would
    // run into Connection.
    static std::string head(int status, const std::string& type, const std::string& extra = {}) {
        return "HTTP/1.1 " + std::to_string(status) + " " + C::reason(status) + "\r\nContent-Type: " + type +
               "\r\n" + extra + "Connection: close\r\n";
    }

    void define() {
        auto& s = server_;
        s.on("/", [](const C& c) {
            std::string links;
            for (const auto& g : goodPages()) {
                if (g.path != "/") links += "<a href=\"" + g.path + "\">good</a>\n";
            }
            for (const auto& h : hostilePaths()) links += "<a href=\"" + h + "\">" + h + "</a>\n";
            c.respond(200, "text/html; charset=utf-8", page("Home", goodPages()[0].marker + "\n" + links));
        });
        for (const auto& g : goodPages()) {
            if (g.path == "/") continue;
            s.on(g.path, [g](const C& c) {
                c.respond(200, "text/html; charset=utf-8", page("Good", g.marker + " <a href=\"/\">home</a>"));
            });
        }

        // Connection faults.
        s.on("/reset", [](const C& c) {
            // The headers promise 100000 bytes but little more than 5000 follow before the reset,
            // so the loader already holds a plausible start of a page when the connection breaks.
            std::string body = page("Reset", std::string(5000, 'r'));
            c.send(head(200, "text/html", "Content-Length: 100000\r\n") + "\r\n" + body);
            c.reset();
        });
        s.on("/silent", [](const C& c) { c.hang(); });
        s.on("/drip", [](const C& c) {
            if (!c.send(head(200, "text/html") + "\r\n<html><body><p>")) return;
            // The loop has no end of its own; it stops when send or sleepFor returns false.
            while (c.send("d")) {
                if (!c.sleepFor(std::chrono::milliseconds(1000))) return;
            }
        });

        // Two bytes a second: never slow enough for an idle time-out, never done.
        s.on("/drip-fast", [](const C& c) {
            if (!c.send(head(200, "text/html") + "\r\n<html><body><p>")) return;
            while (c.send("dd")) {
                if (!c.sleepFor(std::chrono::milliseconds(1000))) return;
            }
        });

        // Redirects.
        s.on("/loop/a", [](const C& c) { c.redirect(302, "/loop/b"); });
        s.on("/loop/b", [](const C& c) { c.redirect(302, "/loop/a"); });
        s.on("/self", [](const C& c) { c.redirect(301, "/self"); });
        // The number after the 7 characters of "/chain/" counts up to 30. From /chain/0 that is 30
        // redirects before the page, from /chain/15 only 15, so one handler serves both a chain
        // that is too long and one that is allowed.
        s.onPrefix("/chain/", [](const C& c) {
            int n = std::atoi(c.target.c_str() + 7);
            if (n >= 30) c.respond(200, "text/html", page("Chain", "End of the redirect chain"));
            else c.redirect(302, "/chain/" + std::to_string(n + 1));
        });
        s.on("/to-file", [](const C& c) { c.redirect(302, "file:///etc/passwd"); });
        s.on("/to-ftp", [this](const C& c) { c.redirect(302, ftpUrl()); });
        s.on("/to-other", [this](const C& c) { c.redirect(302, outsideUrl("/stolen")); });

        // Bodies without end: plain, with a false length, and compressed.
        s.on("/huge", [this](const C& c) {
            if (!c.send(head(200, "text/html") + "\r\n<html><body><p>")) return;
            std::string block(1 << 16, 'x');
            // A block is counted only after its send succeeded, and a failed send ends the loop.
            // In full the body would take 98304 blocks of 65536 bytes.
            for (std::uint64_t n = 0; n < kEndlessBytes && c.send(block); n += block.size()) server_.addSent(block.size());
        });
        s.on("/huge-length", [this](const C& c) {
            // Here the size is announced, so a loader can refuse the body from the header alone;
            // /huge gives no length and has to be cut off while reading.
            if (!c.send(head(200, "text/html", "Content-Length: " + std::to_string(kEndlessBytes) + "\r\n") + "\r\n")) return;
            std::string block(1 << 16, 'y');
            for (std::uint64_t n = 0; n < kEndlessBytes && c.send(block); n += block.size()) server_.addSent(block.size());
        });
        s.on("/bomb", [this](const C& c) {
            // Built once, on the first request, and shared by later ones. The loop advances by
            // kRepeatBytes, while addSent gets the size of the data really passed to send, so the
            // two totals differ.
            static const GzipBomb bomb;
            if (!c.send(head(200, "text/html", "Content-Encoding: gzip\r\n") + "\r\n" + bomb.head)) return;
            for (std::uint64_t n = 0; n < kEndlessBytes && c.send(bomb.repeat); n += GzipBomb::kRepeatBytes)
                server_.addSent(bomb.repeat.size());
        });

        // Malformed responses.
        s.on("/bad-status/garbage", [](const C& c) { c.send("\x01\x02 GARBAGE \xff\xfe\r\n\r\n<html>never</html>"); });
        s.on("/bad-status/empty", [](const C& c) { c.send("\r\n\r\n"); });
        s.on("/bad-status/code", [](const C& c) {
            // The length is right, 8 bytes of markup plus the line ending, which leaves the status
            // code as the only fault.
            c.send("HTTP/1.1 2x0 Maybe\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n<p>x</p>\r\n");
        });
        s.on("/bad-header/no-colon", [](const C& c) {
            c.send("HTTP/1.1 200 OK\r\nContent-Type text/html\r\nthis is not a header\r\nContent-Length: 20\r\n\r\n"
                   "<p>no colon here</p>");
        });
        s.on("/bad-header/huge", [](const C& c) {
            c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Big: " + std::string(4 << 20, 'h') +
                   "\r\nContent-Length: 8\r\n\r\n<p>x</p>");
        });
        s.on("/bad-header/nul", [](const C& c) {
            // The array keeps the NUL bytes, and its size less the closing one is passed on;
            // building the string from a plain pointer would stop at the first NUL, inside
            // Content-Type.
            static const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/\0html\r\nX-N\0ul: a\0b\r\nContent-Length: 8\r\n\r\n<p>x</p>";
            c.send(std::string(kHead, sizeof kHead - 1));
        });
        s.on("/bad-header/two-lengths", [](const C& c) {
            // The body is 8 bytes, so the first length fits and a loader that believes the second
            // waits for 4992 more.
            c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8\r\nContent-Length: 5000\r\n\r\n"
                   "<p>x</p>");
        });
        s.on("/bad-chunked/size", [](const C& c) {
            // The first chunk is valid, 5 bytes of "<p>ab", so the error at "zz" comes after some
            // data has been accepted.
            c.send(head(200, "text/html", "Transfer-Encoding: chunked\r\n") + "\r\n5\r\n<p>ab\r\nzz\r\nnot hex\r\n0\r\n\r\n");
        });
        s.on("/bad-chunked/short", [](const C& c) {
            // Chunk sizes are hexadecimal: 1000 announces 4096 bytes, and 16 follow.
            c.send(head(200, "text/html", "Transfer-Encoding: chunked\r\n") + "\r\n1000\r\n<p>too short</p>");
        });
        s.on("/bad-chunked/overflow", [](const C& c) {
            // The size has more f digits than the sixteen that fit in 64 bits, so a parser that
            // lets it wrap would take a wrong length.
            c.send(head(200, "text/html", "Transfer-Encoding: chunked\r\n") + "\r\nffffffffffffffffffff\r\n<p>x</p>\r\n0\r\n\r\n");
        });

        // Server errors, with a page that links on to a good page.
        s.on("/e500", [](const C& c) {
            // The link target is deliberately absent from goodPages(); listing it there would link
            // it from the home page and defeat the check that it is never requested.
            c.respond(500, "text/html", page("Error", "Broken <a href=\"" + std::string(kOnlyFromErrorPages) + "\">on</a>"));
        });
        s.on("/e503", [](const C& c) {
            c.respond(503, "text/html", page("Busy", "Later <a href=\"" + std::string(kOnlyFromErrorPages) + "\">on</a>"), "Retry-After: 1\r\n");
        });
        s.on(kOnlyFromErrorPages, [](const C& c) { c.respond(200, "text/html", page("After", kOnlyFromErrorPagesMarker)); });

        // Pages that generate work without end.
        s.on("/million", [](const C& c) {
            // Made on the first request and kept, so later requests do not pay for building a
            // million links again.
            static const std::string body = [] {
                std::string b = "<html><body>";
                b.reserve(30u * kMillion);
                for (int i = 0; i < kMillion; ++i) b += "<a href=\"/m/" + std::to_string(i) + "\">" + std::to_string(i) + "</a>\n";
                return b + "</body></html>";
            }();
            c.respond(200, "text/html", body);
        });
        s.onPrefix("/m/", [](const C& c) { c.respond(200, "text/html", page("M", "one of a million")); });
        s.onPrefix("/cal/", [](const C& c) {
            // These values stay in place when the address does not parse, so any path under /cal/
            // still gives a calendar page.
            int y = 2026, m = 1;
            std::sscanf(c.target.c_str(), "/cal/%d-%d", &y, &m);
            auto month = [](int yy, int mm) {
                char b[32];
                // Months past 12 carry into the year: from 2026-01, m + 13 is 14, giving 2026 + 13
                // / 12 = 2027 and 13 % 12 + 1 = 2, so /cal/2027-02. Every page links only to later
                // months, so the supply of new addresses does not run out and a crawl needs its
                // own cap.
                std::snprintf(b, sizeof b, "/cal/%d-%02d", yy + (mm - 1) / 12, (mm - 1) % 12 + 1);
                return std::string(b);
            };
            c.respond(200, "text/html",
                      page("Calendar", "<a href=\"" + month(y, m + 1) + "\">next</a> <a href=\"" + month(y + 1, m) +
                                           "\">next year</a> <a href=\"" + month(y, m + 13) + "\">later</a>"));
        });
        s.on("/odd", [this](const C& c) {
            // The literal with the accented host is split after \xbc because the next letter, c,
            // is a hex digit and would be read as part of the escape.
            std::string links = "<a href=\"/odd/\xff\xfe\x80.html\">bytes</a> "
                                "<a href=\"/odd/nul%00byte.html\">escaped nul</a> "
                                "<a href=\"/odd/" + std::string(200000, 'a') + ".html\">long</a> "
                                "<a href=\"http://b\xc3\xbc" "cher.example/\">idn</a> "
                                "<a href=\"http://xn--bcher-kva.example/\">punycode</a> "
                                "<a href=\"" + outsideUrl("/linked") + "\">outside</a> "
                                "<a href=\"file:///etc/passwd\">file</a> "
                                "<a href=\"ftp://127.0.0.1/x\">ftp</a> ";
            // Passed on with its size for the same reason as the NUL headers above: the zero byte
            // must reach the page inside the link.
            static const char kRawNul[] = "<a href=\"/odd/raw\0nul.html\">raw nul</a>";
            links += std::string(kRawNul, sizeof kRawNul - 1);
            c.respond(200, "text/html", page("Odd", links));
        });
        s.onPrefix("/odd/", [](const C& c) { c.respond(200, "text/html", page("Odd child", "odd child page")); });

        s.on("/robots.txt", [this](const C& c) {
            switch (robots_) {
                case RobotsKind::None: c.respond(404, "text/plain", "none"); break;
                case RobotsKind::Huge: {
                    static const std::string big = [] {
                        std::string b = "User-agent: *\n";
                        // Stops at the first whole line that brings the text to 10485760 bytes.
                        // The rules name only paths under /nothing/, which the site does not link,
                        // so a crawler that obeys them must still fetch each good page.
                        for (int i = 0; b.size() < (10u << 20); ++i) b += "Disallow: /nothing/" + std::to_string(i) + "\n";
                        return b;
                    }();
                    c.respond(200, "text/plain", big);
                    break;
                }
                case RobotsKind::Garbage: {
                    static const std::string junk = [] {
                        std::string b;
                        std::uint32_t x = 12345;
                        for (int i = 0; i < (64 << 10); ++i) {
                            // Unsigned arithmetic wraps at 32 bits by definition, and the start
                            // value is fixed, so every run serves the same 65536 bytes. The top
                            // byte of each step is used; the first step gives 3554416254, whose
                            // top byte is 0xD3.
                            x = x * 1103515245u + 12345u;
                            b += static_cast<char>(x >> 24);
                        }
                        return b;
                    }();
                    c.respond(200, "application/octet-stream", junk);
                    break;
                }
            }
        });
    }

    // Declared before the server, so it is set before and destroyed after the server whose handler
    // reads it.
    RobotsKind robots_;
    HostileServer server_;
    LocalServer outside_;
};

}  // namespace testsupport
