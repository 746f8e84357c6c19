/*
 * Drives HttpClient against live servers on the loopback address: one plain, one with a
 * certificate for localhost and one with a certificate for another name. The suite makes the
 * certificates with the openssl command, binds all servers, then adds the routes and starts
 * listening; that order matters because a redirect route needs the plain server's port. The
 * servers are shared by the suite, while clients are made anew within the tests. Handlers run on
 * server threads and watch the stopping flag, which teardown sets before it joins them. Failures
 * to connect or answer come from a listener that never accepts and from a port that was just
 * released.
 */
#include "platform/http_client.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Time-outs of the requests that must succeed: the machine may be busy.
constexpr long kGenerousMs = 60000;

// Runs a shell command with its output discarded, so a failure shows only the command text. The
// ASSERT leaves just this function: the caller carries on with the failure recorded.
void Run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

// A throw-away PKI: a CA, a certificate for localhost/127.0.0.1 and one for another name, all
// signed by that CA. Made fresh in a temporary folder for each test process.
struct TestPki {
    fs::path dir;
    fs::path ca, serverCert, serverKey, otherCert, otherKey;

    void Make() {
        // The process id keeps test programs that run at the same time apart; a folder left by an
        // earlier process with the same id is removed first.
        dir = fs::temp_directory_path() / ("talvane_http_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ca = dir / "ca.pem";
        serverCert = dir / "server.pem";
        serverKey = dir / "server.key";
        otherCert = dir / "other.pem";
        otherKey = dir / "other.key";
        // Opens a single quote that each command closes after the file name, as in
        // '/tmp/talvane_http_42/ca.key', so a temporary path with spaces survives the shell.
        const std::string d = "'" + dir.string() + "/";
        // With -nodes the keys are stored unencrypted, so neither openssl nor the servers need a
        // pass phrase.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        // The CA has to exist before Issue runs, since Issue signs with ca.key and ca.pem.
        Run("openssl req -x509 " + ec + " -keyout " + d + "ca.key' -out " + d +
            "ca.pem' -days 2 -subj '/CN=Talvane Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign");
        Issue("server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1");
        Issue("other", "other.example", "subjectAltName=DNS:other.example");
    }

    // Writes the extensions, creates a key with a signing request, then lets the CA sign it. The
    // results are named after the first argument and must match the paths set in Make.
    void Issue(const std::string& name, const std::string& cn, const std::string& san) {
        const std::string d = "'" + dir.string() + "/";
        {
            // The inner block closes the stream, so the text is on disk before openssl reads it.
            std::ofstream ext(dir / (name + ".ext"));
            ext << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        }
        Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + name +
            ".key' -out " + d + name + ".csr' -subj '/CN=" + cn + "'");
        // The serial is 100 plus the length of the name: 106 for "server", 105 for "other". Names
        // of different length keep the serials of one CA distinct.
        Run("openssl x509 -req -in " + d + name + ".csr' -CA " + d + "ca.pem' -CAkey " + d +
            "ca.key' -set_serial " + std::to_string(name.size() + 100) + " -days 2 -out " + d + name +
            ".pem' -extfile " + d + name + ".ext'");
    }
};

// A loopback server on a port the system assigns, serving until destroyed.
class LoopbackServer {
public:
    // Takes ownership; an SSLServer is passed in through the same base pointer, so plain and TLS
    // servers are handled alike.
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}
    ~LoopbackServer() { Stop(); }

    // Separate from Listen so that the port is known before routes are added and before the server
    // starts to answer.
    void Bind() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
    }
    void Listen() {
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // The new thread needs a moment to enter its loop. Waiting here means that neither a test
        // nor Stop meets a server that is not running yet; after 60 seconds it counts as a
        // failure.
        const auto deadline = Clock::now() + 60s;
        while (!server_->is_running() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(server_->is_running());
    }
    // Can be called repeatedly: after the join the thread is no longer joinable, and without
    // Listen there is none. The destructor depends on it, because destroying a joinable
    // std::thread ends the process.
    void Stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    httplib::Server& Http() { return *server_; }
    int Port() const { return port_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// Written by the test thread and read by the handler threads, hence atomic.
std::atomic<bool> stopping{false};
// How long /slow holds its answer (or until the servers stop): past every time-out of the tests.
constexpr auto kStall = 120s;

// Waits up to `limit` unless the servers are being stopped, so that teardown does not hang.
void Stall(std::chrono::milliseconds limit) {
    // The flag is polled every 10 ms, so a stalled handler ends shortly after teardown sets it.
    const auto until = Clock::now() + limit;
    while (!stopping && Clock::now() < until) std::this_thread::sleep_for(10ms);
}

void AddRoutes(httplib::Server& s, const std::string& plainOrigin) {
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Reply", "sim");
        res.set_content("olá mundo", "text/plain; charset=utf-8");
    });
    s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
        // A lone E9 is "é" in Windows-1252 and invalid as UTF-8, so the text comes out right only
        // if the declared charset is used.
        res.set_content("caf\xE9", "text/plain; charset=windows-1252");
    });
    s.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
        std::string all;
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
        res.set_content(all, "application/octet-stream");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        // The bar keeps both values apart, so a missing X-Test shows as an empty left part.
        res.set_content(req.get_header_value("X-Test") + "|" + req.get_header_value("User-Agent"), "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // The origin is captured by value, because the handler runs long after the reference passed to
    // AddRoutes may have ended.
    s.Get("/to-plain", [plainOrigin](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plainOrigin + "/hello");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        // 2u << 20 is 2097152 bytes. The size is announced in Content-Length, unlike in the
        // chunked route below, where a client learns it only while receiving.
        res.set_content(std::string(2u << 20, 'b'), "application/octet-stream");
    });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            // The offset counts the bytes already sent, so 32 pieces of 64 KiB reach 2 MiB
            // exactly.
            if (offset >= (2u << 20)) {
                sink.done();
                return true;
            }
            const std::string piece(64 * 1024, 'c');
            return sink.write(piece.data(), piece.size());
        });
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        Stall(kStall);
        res.set_content("late", "text/plain");
    });
    // Twenty pieces 100 ms apart: longer in total than the response time-out, never idle that long.
    s.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
            // Each piece is one byte, so here the offset is also the number of pieces.
            if (offset >= 20) {
                sink.done();
                return true;
            }
            Stall(100ms);
            return sink.write("d", 1);
        });
    });
}

// A TCP listener that never accepts: the kernel completes the connection, nothing ever answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero, which asks the system for a free port. If either call fails,
        // port_ stays 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
        // getsockname reads the buffer size from len, so it must be set before the call that finds
        // out the assigned port.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nobody listens on: bound, then released.
int ClosedPort() {
    // The return value is read before the destructor closes the socket, so the port is already
    // released when the caller gets it.
    SilentListener probe;
    return probe.Port();
}

// Keeps the certificates and servers in static members, set up once for the suite. The URL helpers
// read the servers' ports, so they may be used only between the suite's set-up and teardown.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Teardown leaves the flag set; if the suite is repeated in one process, the stalls would
        // otherwise end at once.
        stopping = false;
        // The SSL servers load the certificate and key files in their constructors, so the files
        // must exist by then.
        pki_.Make();
        plain_ = std::make_unique<LoopbackServer>(std::make_unique<httplib::Server>());
        tls_ = std::make_unique<LoopbackServer>(std::make_unique<httplib::SSLServer>(
            pki_.serverCert.c_str(), pki_.serverKey.c_str()));
        other_ = std::make_unique<LoopbackServer>(std::make_unique<httplib::SSLServer>(
            pki_.otherCert.c_str(), pki_.otherKey.c_str()));
        const std::initializer_list<LoopbackServer*> all{plain_.get(), tls_.get(), other_.get()};
        // All ports are bound first, because the origin of the plain server goes into the routes
        // of all three.
        for (LoopbackServer* s : all) s->Bind();
        const std::string plainOrigin = "http://127.0.0.1:" + std::to_string(plain_->Port());
        for (LoopbackServer* s : all) {
            AddRoutes(s->Http(), plainOrigin);
            s->Listen();
        }
    }
    static void TearDownTestSuite() {
        // Must come before the resets: destroying a server joins its thread, and a handler still
        // in /slow could hold that up for as long as 120 seconds.
        stopping = true;
        plain_.reset();
        tls_.reset();
        other_.reset();
        fs::remove_all(pki_.dir);
    }

    static std::string Plain(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(plain_->Port()) + path;
    }
    static std::string Tls(const std::string& path) {
        return "https://localhost:" + std::to_string(tls_->Port()) + path;
    }
    static std::string OtherName(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(other_->Port()) + path;
    }

    // A client that trusts the test CA, with generous time-outs (the machine may be busy).
    static std::unique_ptr<HttpClient> Client() {
        auto client = std::make_unique<HttpClient>();
        client->SetCaBundle(pki_.ca.string());
        client->SetConnectTimeoutMs(kGenerousMs);
        client->SetResponseTimeoutMs(kGenerousMs);
        return client;
    }

    // Returns the message of an HttpError or a fixed text on success, so tests can compare either;
    // other exceptions pass through and fail the test.
    static std::string ErrorOf(HttpClient& client, const std::string& url) {
        try {
            client.Get(url);
        } catch (const HttpError& e) {
            return e.what();
        }
        return "(no error)";
    }

    static TestPki pki_;
    static std::unique_ptr<LoopbackServer> plain_, tls_, other_;
};

TestPki HttpClientTest::pki_;
std::unique_ptr<LoopbackServer> HttpClientTest::plain_;
std::unique_ptr<LoopbackServer> HttpClientTest::tls_;
std::unique_ptr<LoopbackServer> HttpClientTest::other_;

TEST_F(HttpClientTest, GetsStatusHeadersAndBodyOverHttpAndHttps) {
    auto client = Client();
    for (const std::string& url : {Plain("/hello"), Tls("/hello")}) {
        const HttpResponse r = client->Get(url);
        EXPECT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.body, "olá mundo");
        EXPECT_EQ(r.Text(), "olá mundo");
        // The name is asked for in lower case although the server sends "X-Reply": the lookup must
        // ignore case. A missing header gives an empty text, not an error.
        EXPECT_EQ(r.Header("x-reply"), "sim");
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.Header("X-Missing"), "");
        EXPECT_EQ(r.finalUrl, url);
    }
    const HttpResponse bytes = client->Get(Tls("/bytes"));
    ASSERT_EQ(bytes.body.size(), 256u);
    // char may be signed, and byte 200 would then compare as -56; the cast keeps the range 0 to
    // 255.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes.body[static_cast<std::size_t>(i)]), i);
    EXPECT_EQ(client->Get(Plain("/latin1")).Text(), "café");
}

TEST_F(HttpClientTest, EveryStatusIsAResponse) {
    auto client = Client();
    // Statuses in the 400s and 500s must come back with their body like any other, not as an
    // HttpError.
    for (int status : {200, 201, 202, 400, 401, 404, 500, 503}) {
        const HttpResponse r = client->Get(Tls("/status/" + std::to_string(status)));
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, "status " + std::to_string(status));
    }
}

TEST_F(HttpClientTest, SendsRequestHeadersAndRefusesInjectedOnes) {
    auto client = Client();
    client->AddHeader("X-Test", "valor 1");
    client->SetUserAgent("TalvaneTest/1");
    EXPECT_EQ(client->Get(Plain("/echo")).body, "valor 1|TalvaneTest/1");
    // Drops the added header but not the user agent, which must outlast the call.
    client->ClearHeaders();
    EXPECT_EQ(client->Get(Plain("/echo")).body, "|TalvaneTest/1");
    // A line break inside a value or name would let one call add a further header line, so such
    // input must be refused, as must an empty name.
    EXPECT_THROW(client->AddHeader("X-Test", "a\r\nX-Evil: 1"), std::invalid_argument);
    EXPECT_THROW(client->AddHeader("X-Te\nst", "a"), std::invalid_argument);
    EXPECT_THROW(client->AddHeader("", "a"), std::invalid_argument);
}

TEST_F(HttpClientTest, FollowsRedirectsWithinLimits) {
    auto client = Client();
    const HttpResponse r = client->Get(Tls("/redirect"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "olá mundo");
    EXPECT_EQ(r.finalUrl, Tls("/hello"));
    EXPECT_EQ(r.Header("X-Reply"), "sim");  // headers of the final answer only
    EXPECT_EQ(r.Header("Location"), "");

    EXPECT_NE(ErrorOf(*client, Tls("/loop")).find("redirects"), std::string::npos);
    // An HTTPS request is never carried on over plain HTTP.
    EXPECT_NE(ErrorOf(*client, Tls("/to-plain")), "(no error)");
    // The same redirect works when the request began over plain HTTP, so the refusal above is due
    // to the change from HTTPS and not to the route.
    EXPECT_EQ(client->Get(Plain("/to-plain")).status, 200);

    // With zero allowed redirects the 302 itself is the response, whereas running into the limit
    // in /loop is an error.
    client->SetMaxRedirects(0);
    EXPECT_EQ(client->Get(Tls("/redirect")).status, 302);
}

TEST_F(HttpClientTest, ServerCertificateIsAlwaysVerified) {
    struct Case {
        const char* what;
        std::string url;
        std::string caBundle;  // empty: the system's store
        const char* error;     // nullptr: succeeds
    };
    // Each later row departs from the first in a single respect: no CA given, a server with
    // another name, or a CA file that does not exist. The error must mention the certificate or,
    // for the wrong name, the host that was asked for.
    const Case cases[] = {
        {"trusted CA, right name", Tls("/hello"), pki_.ca.string(), nullptr},
        {"system store only", Tls("/hello"), "", "certificate"},
        {"trusted CA, wrong name", OtherName("/hello"), pki_.ca.string(), "127.0.0.1"},
        {"missing CA file", Tls("/hello"), "/nonexistent/ca.pem", "certificate"},  // refused as an unverifiable peer
    };
    for (const Case& c : cases) {
        HttpClient client;
        client.SetConnectTimeoutMs(kGenerousMs);
        client.SetCaBundle(c.caBundle);
        if (c.error == nullptr) {
            EXPECT_EQ(client.Get(c.url).status, 200) << c.what;
            continue;
        }
        try {
            client.Get(c.url);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
            // A refused certificate must carry a libcurl error code, not only a message.
            EXPECT_NE(e.CurlCode(), 0);
        }
    }
}

// The stalls never end while a test runs: only the time-out under test can end the request, so it
// must come back as a time-out, not before that time-out and well before the generous other one.
TEST_F(HttpClientTest, TimeOutsAndRefusedConnectionsAreErrors) {
    // Has to outlive the loop: the kernel completes connections to this port only while the socket
    // is listening.
    SilentListener silent;
    struct Case {
        const char* what;
        std::string url;
        long connectMs, responseMs;
        long firesAfterMs;  // 0: not a time-out
    };
    // The handshake row puts its 300 ms in the connect time-out, since the TCP connection succeeds
    // at once and the TLS handshake must still count as connecting. The rows with 300 ms for the
    // response leave the connect limit at 60 seconds.
    const Case cases[] = {
        {"no answer to the request", Plain("/slow"), kGenerousMs, 300, 300},
        {"no answer over TLS", Tls("/slow"), kGenerousMs, 300, 300},
        {"TLS handshake never answered", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/", 300, 0, 300},
        {"request never answered", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/", kGenerousMs, 300, 300},
        {"connection refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", kGenerousMs, kGenerousMs, 0},
    };
    for (const Case& c : cases) {
        HttpClient client;
        client.SetCaBundle(pki_.ca.string());
        client.SetConnectTimeoutMs(c.connectMs);
        client.SetResponseTimeoutMs(c.responseMs);
        const auto start = Clock::now();
        try {
            client.Get(c.url);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const HttpError& e) {
            // 28 is libcurl's code for a time-out. Comparing the two conditions also demands that
            // the refused connection reports some other code.
            EXPECT_EQ(e.CurlCode() == 28, c.firesAfterMs > 0) << c.what << ": " << e.what();
        }
        const auto elapsed = Clock::now() - start;
        // A tenth is allowed for coarse timers: a limit of 300 ms must not fire before 270 ms. For
        // the refused connection the bound is zero.
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.firesAfterMs * 9 / 10)) << c.what;
        EXPECT_LT(elapsed, std::chrono::milliseconds(kGenerousMs)) << c.what;
    }

    // The message must name the limit that was set, so that a user can tell which setting ended
    // the request.
    HttpClient client;
    client.SetResponseTimeoutMs(300);
    try {
        client.Get(Plain("/slow"));
        FAIL() << "no time-out";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.CurlCode(), 28);
        EXPECT_NE(std::string(e.what()).find("300 ms"), std::string::npos) << e.what();
    }
}

TEST_F(HttpClientTest, ResponseTimeOutIsAboutSilenceNotTotalTime) {
    auto client = Client();
    client->SetResponseTimeoutMs(1500);  // far above the pauses of the drip, below its total
    const auto start = Clock::now();
    EXPECT_EQ(client->Get(Plain("/drip")).body, std::string(20, 'd'));
    // Twenty pauses of 100 ms add up to about 2000 ms. This check proves that the transfer really
    // outlasted the 1500 ms limit; without it, a faster drip would let the test pass for nothing.
    EXPECT_GT(Clock::now() - start, 1500ms);
}

TEST_F(HttpClientTest, BodiesOverTheLimitAreRefused) {
    auto client = Client();
    // 1u << 20 is 1048576, the figure in the expected message, and half the size of the bodies
    // served.
    client->SetMaxBodySize(1u << 20);
    for (const std::string& url : {Tls("/big"), Tls("/big-chunked"), Plain("/big-chunked")}) {
        EXPECT_EQ(ErrorOf(*client, url), "Resposta maior que o limite de 1048576 bytes") << url;
    }
    // A refused body must not spoil the client: the next request on it works.
    EXPECT_EQ(client->Get(Tls("/hello")).status, 200);
    // The limit is inclusive, so a body of exactly 2097152 bytes passes.
    client->SetMaxBodySize(2u << 20);
    EXPECT_EQ(client->Get(Tls("/big-chunked")).body.size(), 2u << 20);
}

TEST_F(HttpClientTest, StreamsTheBodyIntoASink) {
    auto client = Client();
    std::ostringstream sink;
    const HttpResponse r = client->Get(Tls("/big"), sink);
    EXPECT_EQ(r.status, 200);
    // The bytes go to the sink only; body stays empty, so a large download is not returned in
    // memory as well.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(sink.str(), std::string(2u << 20, 'b'));

    // A status other than 200 still delivers its body to the sink.
    std::ostringstream notFound;
    EXPECT_EQ(client->Get(Tls("/status/404"), notFound).status, 404);
    EXPECT_EQ(notFound.str(), "status 404");

    // A stream without a buffer is in a failed state from the start, so writing the body cannot
    // succeed.
    std::ostream broken(nullptr);
    try {
        client->Get(Tls("/hello"), broken);
        FAIL() << "wrote into a broken sink";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Falha ao gravar a resposta recebida");
    }
}

TEST_F(HttpClientTest, ClientsOnSeveralThreadsAtOnce) {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread has its own client and shares only the atomic counter. Capturing by
        // reference works because all threads are joined before the counter is read or goes out of
        // scope.
        threads.emplace_back([&] {
            auto client = Client();
            for (int j = 0; j < 3; ++j) {
                if (client->Get(Tls("/hello")).body == "olá mundo") ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with three requests each make 12.
    EXPECT_EQ(ok, 12);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
    auto client = Client();
    // The file exists and can be read, so the refusal must come from the scheme and not from a
    // missing file.
    const std::string file = (pki_.dir / "ca.pem").string();
    EXPECT_THROW(client->Get("file://" + file), HttpError);
    EXPECT_THROW(client->Get("ftp://127.0.0.1/"), HttpError);
    EXPECT_THROW(client->Get(""), HttpError);
}

}  // namespace
}  // namespace talvane
