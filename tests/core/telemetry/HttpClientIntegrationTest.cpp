/*
 * Runs the HTTP client against real sockets on the loopback interface. Most tests start a server
 * whose handler builds the reply, make a blocking request, and compare the response with what the
 * server recorded or sent. Failures are provoked by a self-signed certificate, a port nobody
 * listens on, a server that stays silent and an unsupported URL scheme; each must come back as
 * status 0 in the response.
 */
#include "core/telemetry/HttpClient.h"
#include "support/Eventually.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <arpa/inet.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quavermint::net {
namespace {

using test::LoopbackHttpServer;

// A TLS server on 127.0.0.1 whose certificate is self-signed (for the name 127.0.0.1): a client that
// verifies its peer must refuse it.
class SelfSignedTlsServer final {
public:
    // Builds the key, certificate and TLS context in memory, so no files are needed. The port is
    // opened before the thread starts, because serve() uses fd_ at once and url() must be valid
    // when the constructor returns.
    SelfSignedTlsServer() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        // The encoded version counts from zero: 2 means X.509 v3, which extensions require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from now for one hour, so that expiry is not what makes a client refuse it.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, and the certificate is signed below with its own
        // key, so no chain leads to a root the client knows.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3{};
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // Clients match an IP address against the IP entries of this extension. With a fitting
        // entry, the unknown issuer is left as the reason for refusal.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        X509_sign(cert, key, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context took its own references to both in the calls above, so the local ones are
        // released here.
        X509_free(cert);
        EVP_PKEY_free(key);

        fd_ = test::listenOnLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down wakes the accept4() blocked in serve(), which then
    // returns an error and ends the loop. The descriptor and the context go only after the join,
    // since the thread uses both until then.
    ~SelfSignedTlsServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    int handshakesStarted() const { return handshakes_.load(); }

private:
    // Handles one client after another on the server's own thread until accept4() fails, which is
    // how the destructor ends it.
    void serve() {
        for (;;) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            // Counted before SSL_accept(), so that a handshake the client breaks off is counted
            // too.
            ++handshakes_;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                // The size of the array includes the closing NUL, which must not be sent.
                SSL_write(ssl, answer, sizeof answer - 1);
                SSL_shutdown(ssl);
            }
            // SSL_set_fd() does not hand over ownership of the socket, so freeing the SSL object
            // leaves the descriptor to be closed separately.
            SSL_free(ssl);
            ::close(client);
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    // Raised on the serving thread and read by the test, hence atomic.
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};

std::string gzipped(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window (32 KiB); adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH can take
    // the whole text; the string is cut to total_out afterwards.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Gives repeatable text in which a lost or shifted block shows. The letters repeat every 26 bytes,
// and i / 251 moves the pattern on by one letter every 251 bytes: index 1 gives 'h', and index 251
// gives 'q' where the plain pattern would give 'p'.
std::string patterned(size_t bytes) {
    std::string text(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return text;
}

TEST(HttpClient, EmptyBodySendsAGet) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Reply{200, {}, "hello"};
    });
    HttpRequest req;
    req.url = server.url("/get?x=1");
    const HttpResponse response = request(req);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.error, "");
    ASSERT_EQ(server.requestCount(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/get?x=1");
    EXPECT_EQ(seen.headers.at("user-agent"), "Quavermint");
}

TEST(HttpClient, PostJsonSendsTheExactBytesWithItsContentType) {
    LoopbackHttpServer server;
    // The explicit length of 11 keeps the bytes after the NUL; without it the literal would end
    // after 7.
    const std::string body = std::string("{\"a\":\"x\0y\"}", 11) + patterned(5000); // a NUL and more than 1 KiB
    const HttpResponse response = postJson(server.url("/functions/v1/funnel"), body, 10000);
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(server.requestCount(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.headers.at("content-type"), "application/json");
    EXPECT_EQ(seen.body, body);
}

TEST(HttpClient, OversizedAnswerIsCutAt256KiB) {
    // 307200 bytes, which is 45056 more than the 262144 the client keeps.
    const std::string answer = patterned(300 * 1024);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Reply{200, {}, answer};
    });
    HttpRequest req;
    req.url = server.url();
    const HttpResponse response = request(req);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "") << "the rest is received and dropped, not an error";
    ASSERT_EQ(response.body.size(), 262144u);
    EXPECT_EQ(response.body, answer.substr(0, 262144));
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Reply{302, {"Location: /elsewhere"}, "moved"};
    });
    HttpRequest req;
    req.url = server.url("/start");
    const HttpResponse response = request(req);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "moved");
    // A followed redirect would have reached this same server as a second request.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpClient, GzipAnswerIsDecoded) {
    const std::string text = patterned(20000);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& req) {
        EXPECT_NE(req.headers.count("accept-encoding"), 0u);
        return LoopbackHttpServer::Reply{200, {"Content-Encoding: gzip"}, gzipped(text)};
    });
    HttpRequest req;
    req.url = server.url();
    const HttpResponse response = request(req);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, text);
}

TEST(HttpClient, ClosedPortGivesStatusZeroAndAnError) {
    // Bound but not listening: connections to it are refused, and no one else can take the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The port was left at 0 in bind(), so the kernel chose one; this reads it back into address
    // for the URL below.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const HttpResponse response =
        postJson("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "{}", 10000);
    ::close(fd);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.error.empty());
}

TEST(HttpClient, AStopFlagEndsATransferLongBeforeItsTimeOut) {
    test::SilentTcpListener server; // a feed that hangs
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    // Written by the transfer thread and read here only after join(), so it needs no lock. The
    // flag done is polled while the thread runs and therefore has to be atomic.
    HttpResponse response;
    std::thread transfer([&] {
        HttpRequest req;
        req.url = server.url("/feed.json");
        req.timeoutMs = 60'000; // far beyond what the test waits below
        req.stop = &stop;
        response = request(req);
        done = true;
    });
    // Waits until the client has connected, so that the stop flag hits a transfer under way and
    // not one that has yet to begin.
    ASSERT_TRUE(test::eventually([&] { return server.connectionWaiting(); }));
    EXPECT_FALSE(done) << "no answer: the transfer waits";

    stop = true;

    // The 20 seconds allowed here are well below the 60-second time-out, so running into that
    // time-out cannot make this pass.
    EXPECT_TRUE(test::eventually([&] { return done.load(); }, std::chrono::seconds(20)));
    transfer.join();
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.stopped);
}

TEST(HttpClient, SelfSignedCertificateIsRefused) {
    SelfSignedTlsServer server;
    HttpRequest req;
    req.url = server.url();
    req.timeoutMs = 60000; // loading the system's certificates is slow under ThreadSanitizer
    const HttpResponse response = request(req);
    EXPECT_EQ(response.status, 0);
    // Status 0 alone would also fit a failed connection; the error text ties the failure to the
    // certificate check.
    EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;
    EXPECT_GE(server.handshakesStarted(), 1) << "refused in the handshake, not for want of a server";
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
    HttpRequest req;
    req.url = "file:///etc/hostname";
    const HttpResponse response = request(req);
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.error.empty());
}

TEST(HttpClient, RequestsRunOnSeveralThreadsAtOnce) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& req) {
        return LoopbackHttpServer::Reply{200, {}, req.body};
    });
    std::atomic<int> echoed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the references stay valid
        // since the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Each body is unique to its thread and round, so an answer delivered to the wrong
                // request would not match. 4 threads with 5 rounds each give the 20 expected
                // below.
                const std::string body = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
                const HttpResponse response = postJson(server.url(), body, 10000);
                echoed += response.status == 200 && response.body == body ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(echoed.load(), 20);
}

} // namespace
} // namespace quavermint::net
