/*
 * Fetches pages from a small HTTP server inside the test process and from files in temporary
 * folders, and checks what comes back. A success carries the body with its status, type and final
 * address; a failure carries no body but an error text, which the tests search for a telling
 * phrase. For HTTP, the fixture registers its routes and then starts the server, and each test
 * asks it for an address, as the port is known only at run time. Local files go through the same
 * fetchPage call and report status 200 like a web page.
 */
#include "converter/PageLoader.h"
#include "platform/Files.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

namespace {

using converter::fetchPage;
using converter::FetchOptions;
using testsupport::LocalServer;

// Throws instead of dereferencing an empty result, so a mistyped address fails its test with the
// text in the message.
platform::Url url(const std::string& text) {
    auto u = platform::Url::parse(text);
    if (!u) throw std::runtime_error("bad test URL " + text);
    return *u;
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // Window bits of 15 are the largest window; adding 16 tells zlib to write a gzip header and
    // trailer in place of its own.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // compressBound gives the worst case for the zlib format. The extra 64 bytes leave room for
    // the larger gzip wrapper, so one deflate call with Z_FINISH can complete the stream.
    std::string out(compressBound(data.size()) + 64, '\0');
    // zlib declares its input pointer as non-const but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer to the bytes really written; the zeros behind them would otherwise be sent
    // as part of the body.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// GoogleTest builds a new object for each test, so each has its own server and its own request
// log.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a thread of the server while the test reads lastHeaders on its
            // own, so both sides take the mutex.
            std::lock_guard lock(mutex);
            lastHeaders = req.headers;
            res.set_content("<p>hello</p>", "text/html; charset=utf-8");
        });
        s.Get("/folder", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/folder/", 301); });
        s.Get("/folder/", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>in</p>", "text/html"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<h1>Not here</h1>", "text/html");
        });
        s.Get("/gzip", [](const httplib::Request& req, httplib::Response& res) {
            // Answers 406 unless the client offers gzip, so the test also shows that the request
            // header is sent.
            if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
                res.status = 406;
                return;
            }
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip("<p>" + std::string(5000, 'z') + "</p>"), "text/html");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, 'b'), "text/html");
        });
        s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            // Called again and again with the number of bytes sent so far: 1000 bytes per call,
            // and the end at 50000. A chunked response announces no length, so the client can
            // notice the excess only while it is reading.
            res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 50000) {
                    sink.done();
                    return true;
                }
                std::string chunk(1000, 'c');
                // Passes on a failed write, which ends the response once the client has hung up.
                return sink.write(chunk.data(), chunk.size());
            });
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Twice the timeout the test sets, so the client gives up well before the answer is
            // sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            res.set_content("<p>late</p>", "text/html");
        });
        // Comes after the routes, so no request can arrive before its handler exists.
        server.start();
    }

    LocalServer server;
    std::mutex mutex;
    // The headers of the latest request to /page, guarded by the mutex.
    httplib::Headers lastHeaders;
};

TEST_F(FetchTest, SendsTheCallersUserAgentAndBypassesCaches) {
    auto r = fetchPage(url(server.url("/page")), "Agent/1.0 (test; +x)");
    ASSERT_TRUE(r.body) << r.error;
    EXPECT_EQ(*r.body, "<p>hello</p>");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(r.mimeType.value_or(""), "text/html");
    // Without a redirect the final address is the one asked for.
    EXPECT_EQ(r.finalUrl, server.url("/page"));
    std::lock_guard lock(mutex);
    auto header = [&](const char* name) {
        auto it = lastHeaders.find(name);
        // Gives a readable value for a missing header, where dereferencing end() would be
        // undefined.
        return it == lastHeaders.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("User-Agent"), "Agent/1.0 (test; +x)");
    EXPECT_EQ(header("Cache-Control"), "no-cache");
}

TEST_F(FetchTest, LineBreaksInTheUserAgentCannotAddHeaders) {
    auto r = fetchPage(url(server.url("/page")), "Agent\r\nX-Injected: 1");
    ASSERT_TRUE(r.body) << r.error;
    std::lock_guard lock(mutex);
    EXPECT_EQ(lastHeaders.count("X-Injected"), 0u);
    // The carriage return and the line feed each become one blank, hence two blanks, and what
    // follows stays part of the value.
    EXPECT_EQ(lastHeaders.find("User-Agent")->second, "Agent  X-Injected: 1");
}

TEST_F(FetchTest, FollowsRedirectsAndReportsTheFinalAddress) {
    auto r = fetchPage(url(server.url("/folder")), "ua");
    ASSERT_TRUE(r.body) << r.error;
    EXPECT_EQ(r.finalUrl, server.url("/folder/"));
    EXPECT_EQ(*r.body, "<p>in</p>");

    // Forgets the requests of the first half, so that the count below covers the loop alone.
    server.clearRequests();
    auto loop = fetchPage(url(server.url("/loop")), "ua");
    EXPECT_FALSE(loop.body);
    EXPECT_NE(loop.error.find("redirect"), std::string::npos) << loop.error;
    // The first request and the redirect limit's worth more. The server logs a request after
    // its response has gone out, so the last one may still be on its way.
    const std::size_t expected = 1u + converter::kMaxRedirects;
    // Waits at most 200 × 5 ms, about one second, and stops as soon as the expected number is
    // there.
    for (int i = 0; i < 200 && server.requests().size() < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.requests().size(), expected);
}

TEST_F(FetchTest, ErrorStatusesStillDeliverTheirBody) {
    auto r = fetchPage(url(server.url("/missing")), "ua");
    // An HTTP error is not a failed fetch: the body arrives, and the caller tells the difference
    // by the status.
    ASSERT_TRUE(r.body) << r.error;
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(*r.body, "<h1>Not here</h1>");
}

TEST_F(FetchTest, DecodesCompressedBodies) {
    auto r = fetchPage(url(server.url("/gzip")), "ua");
    ASSERT_TRUE(r.body) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.body, "<p>" + std::string(5000, 'z') + "</p>");
}

TEST_F(FetchTest, RefusesBodiesOverTheLimit) {
    FetchOptions small;
    // Lies between the short /page body and the 5000 bytes of /big, so one limit serves for both
    // the refusals and the fetch that must succeed.
    small.maxBodyBytes = 4096;
    // The first path states its length in advance and the second does not, so the limit is tested
    // against both kinds of response.
    for (const char* path : {"/big", "/big-chunked"}) {
        auto r = fetchPage(url(server.url(path)), "ua", small);
        EXPECT_FALSE(r.body) << path;
        EXPECT_NE(r.error.find("larger than"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(fetchPage(url(server.url("/page")), "ua", small).body);
}

TEST_F(FetchTest, GivesUpOnAServerThatDoesNotAnswer) {
    FetchOptions quick;
    quick.timeout = std::chrono::milliseconds(1000);
    auto r = fetchPage(url(server.url("/slow")), "ua", quick);
    EXPECT_FALSE(r.body);
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
}

TEST_F(FetchTest, FailsWithADescriptionWhenNothingAnswers) {
    // Read before the server stops. Nothing listens on that port afterwards, so the connection
    // fails at once and needs no timeout.
    int port = server.port();
    server.stop();
    auto r = fetchPage(url("http://127.0.0.1:" + std::to_string(port) + "/page"), "ua");
    EXPECT_FALSE(r.body);
    EXPECT_FALSE(r.error.empty());

    // A scheme that is neither web nor file fails with an error text as well.
    auto other = fetchPage(url("ftp://127.0.0.1/page.html"), "ua");
    EXPECT_FALSE(other.body);
    EXPECT_FALSE(other.error.empty());
}

TEST(LocalFileFetch, ReadsTheFileWithATypeFromItsExtension) {
    std::string dir = testsupport::makeTempDir("files");
    // The type follows from the extension alone, as the content is the same for each file. Letter
    // case does not matter, as b.HTM shows, and a name without an extension gives
    // application/octet-stream.
    struct {
        const char* name;
        const char* type;
    } files[] = {{"a.html", "text/html"}, {"b.HTM", "text/html"}, {"c.shtml", "text/html"},
                 {"d.xhtml", "application/xhtml+xml"}, {"e.xht", "application/xhtml+xml"},
                 {"f.txt", "text/plain"}, {"g", "application/octet-stream"}};
    for (const auto& f : files) {
        std::string path = dir + "/" + f.name;
        ASSERT_TRUE(platform::files::writeFile(path, "<p>x</p>"));
        auto u = platform::Url::fileUrlForPath(path);
        auto r = fetchPage(u, "ua");
        ASSERT_TRUE(r.body) << r.error;
        EXPECT_EQ(*r.body, "<p>x</p>");
        EXPECT_EQ(r.status, 200);
        // Compared with the text of the file URL and not with the path, since that is the form in
        // which the address is reported.
        EXPECT_EQ(r.finalUrl, u.absoluteString());
        EXPECT_EQ(r.mimeType.value_or(""), f.type) << f.name;
    }
}

// Sizes around the limit and the read size, and a file whose size fstat does not know.
TEST(LocalFileFetch, ReadsWholeFilesUpToTheLimit) {
    std::string dir = testsupport::makeTempDir("sizes");
    FetchOptions limited;
    // The limit is inclusive: a file of exactly 200000 bytes is read and one of 200001 is refused.
    limited.maxBodyBytes = 200000;
    struct {
        std::size_t size;
        bool fits;
    } cases[] = {{0, true}, {1, true}, {65536, true}, {65537, true}, {199999, true}, {200000, true}, {200001, false}, {400000, false}};
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        // The pattern repeats every 23 bytes, which does not divide 65536, so a block lost,
        // doubled or out of place would show: byte 65536 is 'a' + 9, or j, and not a again.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
        std::string path = dir + "/page-" + std::to_string(c.size) + ".html";
        ASSERT_TRUE(platform::files::writeFile(path, bytes));
        auto r = fetchPage(platform::Url::fileUrlForPath(path), "ua", limited);
        if (c.fits) {
            ASSERT_TRUE(r.body) << c.size << ": " << r.error;
            // Compared inside EXPECT_TRUE, so that a failure prints the two sizes and not up to
            // 200000 bytes twice.
            EXPECT_TRUE(*r.body == bytes) << c.size << " bytes read as " << r.body->size();
        } else {
            EXPECT_FALSE(r.body) << c.size;
            EXPECT_NE(r.error.find("larger than"), std::string::npos) << r.error;
        }
    }
    // A regular file of the proc file system reports a size of 0 and still has bytes.
    auto proc = fetchPage(platform::Url::fileUrlForPath("/proc/self/cmdline"), "ua");
    ASSERT_TRUE(proc.body) << proc.error;
    // Both reads come from this same process, so its command line is the same each time.
    EXPECT_EQ(*proc.body, platform::files::readFile("/proc/self/cmdline").value_or("unreadable"));
    // Needed as well, because two empty strings would pass the comparison above.
    EXPECT_FALSE(proc.body->empty());
}

TEST(LocalFileFetch, MissingFilesFoldersAndOversizeFilesFail) {
    std::string dir = testsupport::makeTempDir("files");
    // The blank in the name is escaped in the URL.
    auto missing = fetchPage(platform::Url::fileUrlForPath(dir + "/nothing here.html"), "ua");
    EXPECT_FALSE(missing.body);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;

    auto folder = fetchPage(platform::Url::fileUrlForPath(dir), "ua");
    EXPECT_FALSE(folder.body);
    EXPECT_NE(folder.error.find("directory"), std::string::npos) << folder.error;

    // Well over the limit of 4096 set below, so the file itself is in order and only its size can
    // be the reason for the refusal.
    ASSERT_TRUE(platform::files::writeFile(dir + "/big.html", std::string(10000, 'x')));
    FetchOptions small;
    small.maxBodyBytes = 4096;
    auto big = fetchPage(platform::Url::fileUrlForPath(dir + "/big.html"), "ua", small);
    EXPECT_FALSE(big.body);
    EXPECT_NE(big.error.find("larger than"), std::string::npos) << big.error;

    // A pipe with no writer, and a device, are refused at once instead of waited on or read.
    ASSERT_EQ(::mkfifo((dir + "/pipe.html").c_str(), 0600), 0);
    // Both paths exist, so the error has to come from the kind of file. Opening the pipe for
    // reading would normally block until a writer appears, and /dev/zero has no end.
    for (const std::string& path : {dir + "/pipe.html", std::string("/dev/zero")}) {
        auto special = fetchPage(platform::Url::fileUrlForPath(path), "ua");
        EXPECT_FALSE(special.body) << path;
        EXPECT_NE(special.error.find("not a regular file"), std::string::npos) << special.error;
    }
}

}  // namespace
