// A small site served on 127.0.0.1 for the crawl tests.
#pragma once

#include "tests/support/LocalServer.h"

#include <chrono>
#include <string>
#include <thread>

namespace testsite {

inline std::string htmlPage(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" + body + "</p></body></html>";
}

inline const std::string kLongPath = "/long/" + std::string(280, 'n') + ".html";

// A small site: every address of the file-name examples, two pairs whose names collide, a page
// whose address is too long for a file name, a page too short to keep, and two images that
// share their last path component.
inline void serveSite(testsupport::LocalServer& server, int pageDelayMs = 0) {
    auto& s = server.server();
    auto page = [pageDelayMs](const std::string& title, const std::string& body) {
        return [=](const httplib::Request&, httplib::Response& res) {
            if (pageDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(pageDelayMs));
            res.set_content(htmlPage(title, body), "text/html; charset=utf-8");
        };
    };
    s.Get("/", page("Home", "<a href=\"/about.html\">About</a> <a href=\"/docs/intro\">Intro</a> "
                            "<a href=\"/docs/\">Docs</a> <a href=\"/docs/rel-1.2/intro\">R12</a> "
                            "<a href=\"/docs/rel-1.3/intro\">R13</a> <a href=\"/blog/post.php?id=3\">P3</a> "
                            "<a href=\"/blog/post.php?id=4\">P4</a> <a href=\"" + kLongPath + "\">Long</a> "
                            "<a href=\"/tiny\">Tiny</a> <img src=\"/img/a/logo.png\"> <img src=\"/img/b/logo.png\">"));
    s.Get("/about.html", page("About", "About this site"));
    s.Get("/docs/intro", page("Intro", "Introduction text"));
    s.Get("/docs/", page("Docs", "Documentation index"));
    s.Get("/docs/rel-1.2/intro", page("Release 1.2", "Notes for 1.2"));
    s.Get("/docs/rel-1.3/intro", page("Release 1.3", "Notes for 1.3"));
    s.Get("/blog/post.php", [pageDelayMs](const httplib::Request& req, httplib::Response& res) {
        if (pageDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(pageDelayMs));
        std::string id = req.get_param_value("id");
        res.set_content(htmlPage("Post " + id, "Post number " + id), "text/html");
    });
    s.Get(kLongPath, page("Long", "A page with a long address"));
    s.Get("/tiny", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/html"); });
    s.Get("/img/a/logo.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("PNG-A", "image/png"); });
    s.Get("/img/b/logo.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("PNG-B", "image/png"); });
}

}  // namespace testsite
