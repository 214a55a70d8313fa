// Certificates are verified: a server with a self-signed certificate is refused.
#include "converter/PageLoader.h"
#include "platform/Files.h"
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
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
    FILE* c = std::fopen((dir + "/cert.pem").c_str(), "w");
    FILE* k = std::fopen((dir + "/key.pem").c_str(), "w");
    ok = ok && c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

TEST(Tls, ASelfSignedCertificateIsRefused) {
    std::string dir = testsupport::makeTempDir("tls");
    ASSERT_TRUE(writeSelfSignedCertificate(dir));
    httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> answered{0};
    server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        ++answered;
        res.set_content("<p>secret</p>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto url = platform::Url::parse("https://127.0.0.1:" + std::to_string(port) + "/page");
    ASSERT_TRUE(url);
    auto r = converter::fetchPage(*url, "ua");
    server.stop();
    thread.join();

    EXPECT_FALSE(r.body);
    EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
    EXPECT_EQ(answered.load(), 0);
}

}  // namespace
