// Certificates are verified: a server with a self-signed certificate is refused.
#include "converter/PageLoader.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Files.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/TestEnvironment.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Writes a fresh self-signed certificate for 127.0.0.1 and its key into `dir`.
bool writeSelfSignedCertificate(const std::string& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Both times are offsets in seconds from now, so the certificate is valid from a minute ago
    // until an hour ahead. Its dates therefore give no reason to refuse it, which leaves the
    // missing trust as the cause.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Using the subject's own name as issuer, together with signing by the certificate's own key,
    // is what makes it self-signed.
    X509_set_issuer_name(cert, name);
    // The signature covers the fields set above, so signing has to come after them.
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
    FILE* c = std::fopen((dir + "/cert.pem").c_str(), "w");
    FILE* k = std::fopen((dir + "/key.pem").c_str(), "w");
    // The null cipher writes the key unencrypted, so the server can load it without a passphrase.
    ok = ok && c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// A server with a fresh self-signed certificate on 127.0.0.1.
struct SelfSignedServer {
    std::string dir = testsupport::makeTempDir("tls");
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Atomic because the request handler increments it on a server thread while the test reads it.
    std::atomic<int> answered{0};
    int port = 0;

    // The order matters: the PEM files must exist before the server is built from them, and the
    // port is bound before the thread starts so that url() has its number. The wait for is_running
    // means a caller can connect, and the destructor can stop the server, as soon as this returns
    // true.
    bool start() {
        if (!writeSelfSignedCertificate(dir)) return false;
        server = std::make_unique<httplib::SSLServer>((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
        if (!server->is_valid()) return false;
        server->Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            ++answered;
            res.set_content("<p>secret</p>", "text/html");
        });
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) return false;
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/page"; }
    // Stopping makes the blocking listen call return, so the join can finish. If start() failed
    // early there is no thread and both steps are skipped.
    ~SelfSignedServer() {
        if (thread.joinable()) {
            server->stop();
            thread.join();
        }
    }
};

// The page loader, the crawl and the command line refuse it, and say why in libcurl's own
// detailed words.
TEST(Tls, ASelfSignedCertificateIsRefusedWithTheReason) {
    SelfSignedServer server;
    ASSERT_TRUE(server.start());

    auto url = platform::Url::parse(server.url());
    ASSERT_TRUE(url);
    auto r = converter::fetchPage(*url, "ua");
    EXPECT_FALSE(r.body);
    EXPECT_NE(r.error.find("SSL certificate problem: self-signed certificate"), std::string::npos) << r.error;

    platform::prepareSettingsAtLaunch(platform::Settings::standard());
    int finished = 0, pages = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Both observers are added before go() so that no notification is missed. They capture local
    // counters by reference, so they are removed once the wait is over.
    auto onFinish = center.addObserver(engine::kCrawlDidFinish, [&](const platform::Notification&) { ++finished; });
    auto onPage = center.addObserver(engine::kUrlHasData, [&](const platform::Notification&) { ++pages; });
    auto hub = engine::CorvHub::initWithStartingUrl(server.url());
    hub->go();
    EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return finished > 0; }, 30));
    center.removeObserver(onFinish);
    center.removeObserver(onPage);
    EXPECT_EQ(pages, 0);
    EXPECT_NE(hub->getStartFailure().find("unable to load " + server.url() + ": SSL certificate problem: self-signed certificate"),
              std::string::npos)
        << hub->getStartFailure();
    // Zero means the refusal came during the handshake, before a request reached the handler. The
    // second check below covers the command line too, because the counter is not reset.
    EXPECT_EQ(server.answered.load(), 0);

    const auto cli = testsupport::runTolvex({"convert", server.url()});
    EXPECT_EQ(cli.status, 1) << cli.err;
    EXPECT_EQ(cli.out, "");
    EXPECT_NE(cli.err.find("SSL certificate problem: self-signed certificate"), std::string::npos) << cli.err;
    EXPECT_EQ(server.answered.load(), 0);
}

}  // namespace
