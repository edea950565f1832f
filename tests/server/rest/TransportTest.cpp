// The HTTP transport under clients that are slow, silent, greedy or malformed, on 127.0.0.1.
#include "RestTestClient.h"
#include "TestContracts.h"
#include "TestSupport.h"

#include "server/rest/ByteBudget.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/RequestBody.h"
#include "server/rest/RestJson.h"
#include "server/rest/RestServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace vorn;
using namespace vorn::rest;
using vorn::test::RestTestClient;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// POSIX leaves the declaration of environ to the program; posix_spawn below passes it on, so the
// child server runs with the environment of the tests.
extern char** environ;

namespace {

// Liveness bound: far above what an idle machine needs, so a loaded one does not flake.
constexpr int kAnswerMs = 4000;

// What roundTrip returns. The fields are filled together once an answer is whole, so a partial
// answer leaves them at these defaults. Header names are lower-cased, so tests look up
// "content-length" whatever the server wrote.
struct RawAnswer {
    int status = 0; // 0: no whole answer in time
    std::map<std::string, std::string> headers;
    std::string body;
    bool closed = false; // the server ended the connection after it
};

// Sends request bytes on socket and reads one answer, until it is whole or ms have passed.
RawAnswer roundTrip(tcp::socket& socket, const std::string& request, int ms = kAnswerMs)
{
    RawAnswer a;
    boost::beast::error_code ec;
    // An empty request writes nothing, so callers pass {} to read the answer to bytes they sent
    // earlier.
    net::write(socket, net::buffer(request), ec);
    if (ec)
        return a;
    std::string in;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    // Parses everything received so far with a new parser on each call, so no parser state has to
    // survive between reads. Returns true only for a whole message and changes the answer only
    // then.
    auto parse = [&](bool eof) {
        if (in.empty())
            return false; // closed before a byte: no answer (an empty parser would read as 200)
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        // Lets one put call go on from the header into the body instead of stopping after the
        // header.
        parser.eager(true);
        boost::beast::error_code pec;
        std::size_t used = 0;
        while (used < in.size() && !parser.is_done()) {
            const std::size_t n = parser.put(net::buffer(in.data() + used, in.size() - used), pec);
            // need_more only says that the bytes so far end in the middle of something; it is
            // cleared because a later read may complete it. Other errors end the attempt.
            if (pec == http::error::need_more)
                pec = {};
            // Without the check for zero bytes taken, an unfinished piece at the end would keep
            // this loop spinning.
            if (pec || n == 0)
                break;
            used += n;
        }
        // A body with neither a length nor chunks ends where the connection ends, so only put_eof
        // can complete it. If a length was announced and bytes are missing, put_eof reports an
        // error and the answer does not count as whole.
        if (!pec && eof && !parser.is_done())
            parser.put_eof(pec);
        if (pec || !parser.is_done())
            return false;
        a.status = parser.get().result_int();
        for (const auto& f : parser.get()) {
            std::string name(f.name_string());
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            a.headers[name] = std::string(f.value());
        }
        a.body = parser.get().body();
        // True only when the end of the stream was needed to finish the answer. An answer complete
        // by its own length or chunks returns earlier, so false does not prove that the connection
        // stayed open.
        a.closed = eof;
        return true;
    };
    char block[65536];
    for (;;) {
        // The time left is worked out anew before each wait, so the limit covers the whole answer;
        // a server sending one byte at a time cannot stretch it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return a;
        // The read itself would block without limit; the poll above has already seen data or an
        // end, which is what keeps it within the time.
        const std::size_t n = socket.read_some(net::buffer(block), ec);
        if (ec) {
            // Any read error, a reset included, is taken as the end of the stream; what arrived
            // before it still counts if it forms a whole answer.
            parse(true);
            return a;
        }
        in.append(block, n);
        if (parse(false))
            return a;
    }
}

RawAnswer roundTrip(int port, const std::string& request, int ms = kAnswerMs)
{
    // The connection lives only for this call. Tests that need a second request on the same
    // connection use the overload that takes a socket.
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    return roundTrip(socket, request, ms);
}

std::string get(const std::string& target, const std::string& host = "127.0.0.1")
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string post(const std::string& target, const std::string& body, const std::string& version = "1.1", const std::string& more = {})
{
    // The length is taken from body, so callers cannot announce a wrong one here; tests of bad
    // framing write their heads by hand. Each line in more must bring its own line end, and Host
    // is sent for version 1.1 only.
    return "POST " + target + " HTTP/" + version + "\r\n" + (version == "1.1" ? "Host: 127.0.0.1\r\n" : "") + more
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string jsonBody(const char* name, const QString& value)
{
    // Qt's writer does the quoting, so a file path with quotes or backslashes still makes valid
    // JSON.
    return QJsonDocument(QJsonObject{{QLatin1String(name), value}}).toJson(QJsonDocument::Compact).toStdString();
}

qint64 residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second number in statm counts resident pages; it is turned into bytes for pages of 4
    // KiB, so 1000 pages give 4096000.
    return resident * 4096;
}

// Reads the highest resident size so far. A line such as "VmHWM:   2048 kB" loses its first six
// characters, stoll skips the blanks and stops at the unit, and 2048 * 1024 gives 2097152 bytes.
// Returns 0 if there is no such line. Builds with AddressSanitizer do not call it, hence
// maybe_unused.
[[maybe_unused]] qint64 peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// A server on a free port; settings are given before it starts.
class TransportFixture : public ::testing::Test {
protected:
    // Prepares the server without starting it, so that a test can still change limits, time-outs
    // or folders; each test calls start() once its settings are in place.
    void SetUp() override
    {
        test::registerProbeContracts();
        port = test::freePort();
        server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        // A small machine's share of threads: slow clients must hold none of them.
        dispatcher.setThreadCount(2);
        dispatcher.handlerThreads = 4;
        server.setDispatcher(&dispatcher);
    }
    void start() { dispatcher.Start(); }
    // Runs after an ASSERT has ended a test early as well, so the server is stopped before the
    // members below are destroyed.
    void TearDown() override { dispatcher.Stop(); }

    std::string path(const std::string& rest) const { return "/demo/" + rest; }
    std::string uploadTarget(const QString& file) const
    {
        // Encoding turns the slashes of the path into %2F, so /tmp/a travels as %2Ftmp%2Fa and
        // stays one query value.
        return path("ProbeService/Upload?afile=") + QUrl::toPercentEncoding(file).toStdString();
    }

    int port = 0;
    // Members are destroyed in reverse order: the server goes first, while the dispatcher that was
    // given to it still exists.
    HttpDispatcher dispatcher;
    RestServer server;
};

} // namespace

// Each case leaves 64 connections in the middle of a request, far more than the two threads and
// four handler threads of the fixture. If such a connection held a thread while waiting, the fresh
// Ping would get no answer in time.
TEST_F(TransportFixture, SlowClientsDoNotStopOthers)
{
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string upload = uploadTarget(dir.filePath(QStringLiteral("slow.bin")));
    const std::string echo = path("ProbeService/Echo");
    struct Case {
        const char* name;
        std::string head;
        bool trickle; // one byte a second after the head
    };
    // The cases stop at different points: inside the header, right after it, or inside the body.
    // The chunk size 100000 is hexadecimal, so that chunk announces 1 MiB and the trickled bytes
    // do not come near its end.
    const Case cases[] = {
        {"uploads announced, nothing sent", "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n", false},
        {"JSON bodies announced, nothing sent", "POST " + echo + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n", false},
        {"uploads trickling", "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n", true},
        {"chunked uploads trickling", "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n", true},
        {"JSON bodies trickling", "POST " + echo + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"text\":\"", true},
        {"headers trickling", "GET " + path("ProbeService/Ping") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", true},
        {"100-continue, no body", "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::io_context ioc;
        std::vector<tcp::socket> slow;
        for (int i = 0; i < 64; ++i) {
            slow.emplace_back(ioc);
            slow.back().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
            net::write(slow.back(), net::buffer(c.head));
        }
        std::atomic<bool> done{false};
        // Ends at once for the cases that do not trickle. Write errors are ignored, since the
        // server may close a slow connection, and the pause is cut into steps of 100 ms so that
        // the thread soon notices done.
        std::thread trickler([&] {
            while (c.trickle && !done) {
                for (auto& s : slow) {
                    boost::beast::error_code ec;
                    net::write(s, net::buffer("a", 1), ec);
                }
                for (int i = 0; i < 10 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Gives the server time to accept the slow connections and read their first bytes;
        // otherwise the Ping could overtake them and prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto began = Clock::now();
        const RawAnswer fresh = roundTrip(port, get(path("ProbeService/Ping")));
        EXPECT_EQ(fresh.status, 200);
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(kAnswerMs));
        if (std::string(c.name).find("100-continue") != std::string::npos) {
            // Nothing is sent here: the interim answer is already due after the header. A 1xx
            // answer ends with its header, so the parser takes it as whole although the final
            // answer is still to come.
            const RawAnswer interim = roundTrip(slow.front(), {});
            EXPECT_EQ(interim.status, 100);
        }
        // The thread uses the sockets by reference, so it has to be told to stop and joined before
        // they go out of scope.
        done = true;
        trickler.join();
    }
}

TEST_F(TransportFixture, ClientsThatNeverReadAreCutOffAndHoldNothing)
{
    dispatcher.ioTimeoutMs = 1000;
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    // resize sets the length without writing any data, so on common file systems the 64 MiB file
    // takes up next to no disk space.
    constexpr qint64 kSize = 64LL * 1024 * 1024;
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kSize));
    }
    net::io_context ioc;
    std::vector<tcp::socket> greedy;
    // Odd clients ask for the file, even ones for 70000 blocks of 1000 bytes, which makes
    // 70,000,000 bytes. Neither fits into the socket buffers, so both kinds of answer must stall
    // while nobody reads.
    for (int i = 0; i < 8; ++i) {
        greedy.emplace_back(ioc);
        greedy.back().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        // A file (sent with sendfile) or a stream of blocks, 64 MiB or more.
        net::write(greedy.back(), net::buffer(i % 2 ? post(path("ProbeService/Download"), jsonBody("afile", big))
                                                    : post(path("ProbeService/Blocks"), "{\"count\":70000}")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(roundTrip(port, get(path("ProbeService/Ping"))).status, 200);

    // Without progress for the I/O time-out, each answer is cut: the client sees less than announced.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    for (auto& s : greedy) {
        // Reads what was still in the socket buffers and then meets the end. The file falls short
        // of its announced length and the chunked stream lacks its last chunk, so neither parses
        // as whole and the status stays 0.
        const RawAnswer a = roundTrip(s, {}, 10000);
        EXPECT_EQ(a.status, 0) << "a whole answer arrived";
    }
    // The cut connections must have given back whatever they held, so a new request is still
    // served after them.
    EXPECT_EQ(roundTrip(port, get(path("ProbeService/Ping"))).status, 200);
}

TEST_F(TransportFixture, EightLargeJsonBodiesStayWithinBounds)
{
    // Each body is 16 MiB of small values beside the one member the operation takes.
    start();
    constexpr int kBodies = 8;
    std::string body = "{\"text\":\"ok\",\"pad\":[";
    // Stops 16 bytes short of 16 MiB to leave room for the ending. The opening has 20 bytes and
    // each step adds 2, so the loop ends at 16777200; with the 3 closing characters the body has
    // 16777203 bytes, 13 below 16 MiB.
    while (body.size() < 16u * 1024 * 1024 - 16)
        body += "1,";
    body += "1]}";
    const std::string request = post(path("ProbeService/Echo"), body);
    // Measured after the body and the request were built, so the test's own copies are part of the
    // baseline and not of the growth.
    [[maybe_unused]] const qint64 before = residentBytes();
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kBodies; ++i)
        clients.emplace_back([&] {
            // The threads share one request string and only read it, so eight clients do not add
            // eight copies of the body to the measured memory. The long limit allows for bodies
            // that wait their turn.
            const RawAnswer a = roundTrip(port, request, 60000);
            if (a.status == 200 && a.body.find("\"ok\"") != std::string::npos)
                ++good;
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), kBodies);
    // The transport buffers at most maxBufferedBodyBytes (64 MiB) of bodies at once, and reading
    // one costs little beyond its size; whole-document parsing took about 9 times each body.
#if !defined(__SANITIZE_ADDRESS__)
    const qint64 peakGrowth = peakResidentBytes() - before;
    // Checked only without AddressSanitizer, whose own bookkeeping would count as growth. The
    // eight bodies together come to 128 MiB, so the bound leaves little room for copies of them.
    EXPECT_LT(peakGrowth, 160LL * 1024 * 1024) << "peak growth " << peakGrowth / (1024 * 1024) << " MiB";
#endif
}

TEST_F(TransportFixture, HostMustNameThisServer)
{
    server.allowedHosts = {QStringLiteral("app.example")};
    start();
    char name[256] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // had to be cut.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::string p = ":" + std::to_string(port);
    // The served names are loopback addresses, localhost in any case, this machine's name and the
    // one allowed above, with or without a port. The refused ones include names that merely begin
    // with a served name, which a comparison of prefixes would let through.
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1" + p, 200},
        {"localhost" + p, 200},
        {"LOCALHOST", 200},
        {"[::1]" + p, 200},
        {"127.0.0.2" + p, 200},
        {std::string(name) + p, 200},
        {"app.example" + p, 200},
        {"evil.example" + p, 403},
        {"127.0.0.1.evil.example" + p, 403},
        {"localhost.evil.example", 403},
    };
    for (const auto& [host, status] : cases) {
        SCOPED_TRACE(host);
        // A page of the rebound domain sends its own origin, which matches its Host header.
        const std::string request = "POST " + path("ProbeService/Echo") + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host
            + "\r\nContent-Length: 12\r\n\r\n{\"text\":\"a\"}";
        // The 12 bytes announced are exactly {"text":"a"}, so a refusal can only come from the
        // host and not from a broken body.
        const RawAnswer a = roundTrip(port, request);
        EXPECT_EQ(a.status, status);
        if (status == 403) {
            const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).object().value(QStringLiteral("error")).toObject();
            EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QStringLiteral("Forbidden"));
            // The message repeats the host as the client sent it, port included.
            EXPECT_EQ(error.value(QStringLiteral("message")).toString(), QStringLiteral("The host \"%1\" is not served here").arg(QString::fromStdString(host)));
        }
    }
}

TEST_F(TransportFixture, FramingAndHostHeaders)
{
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string upload = uploadTarget(dir.filePath(QStringLiteral("f.bin")));
    const std::string echo = path("ProbeService/Echo");
    const std::string ping = path("ProbeService/Ping");
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // The cases cover the Host rules of both versions, broken chunks for raw and JSON bodies, and
    // decoding of the path. In the good chunked case the sizes 5 and 7 cut the 12 bytes inside the
    // member name "text", so the server has to join the chunks before it parses. %53, %69 and %64
    // stand for S, i and d.
    const Case cases[] = {
        {"HTTP/1.1 without Host", "GET " + ping + " HTTP/1.1\r\n\r\n", 400},
        {"two Host headers", "GET " + ping + " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"HTTP/1.0 without Host", "GET " + ping + " HTTP/1.0\r\n\r\n", 200},
        {"malformed chunk size, raw body", "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
        {"chunk longer than its size, raw body",
         "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcdef\r\n0\r\n\r\n", 400},
        {"malformed chunk size, JSON body", "POST " + echo + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n{}\r\n0\r\n\r\n", 400},
        {"chunked JSON body", "POST " + echo + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"tex\r\n7\r\nt\":\"a\"}\r\n0\r\n\r\n", 200},
        {"%2F stays inside its segment", get(path("ProbeService%2FEcho?text=a")), 404},
        {"a segment is decoded", get(path("Probe%53ervice/P%69ng")), 200},
        {"the base is decoded too", get("/%64emo/ProbeService/Ping"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer a = roundTrip(port, c.request);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.status == 400) {
            // A bare 400 is not enough: the body has to carry the error code of the framework, for
            // framing errors as well.
            EXPECT_NE(a.body.find("\"BadRequest\""), std::string::npos) << a.body;
        }
    }
}

TEST_F(TransportFixture, StreamAnswersForHttp10AndHttp11)
{
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("s.bin"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'f'));
    }
    // The expected body is built with the same byteAt the source uses: 1000 times a, then b, then
    // c.
    std::string blocks;
    for (qint64 i = 0; i < 3000; ++i)
        blocks += test::TBlockSource::byteAt(i);

    // A stream of unknown length: chunked for HTTP/1.1, ended by the close for HTTP/1.0.
    RawAnswer a = roundTrip(port, post(path("ProbeService/Blocks"), "{\"count\":3}"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(a.body, blocks);
    // The closing chunk ends the answer, so it was whole without the connection being closed.
    EXPECT_FALSE(a.closed);

    // The client asks for keep-alive on purpose. HTTP/1.0 has no chunks, so for a stream of
    // unknown length the close is the only end mark, and the server has to answer "close" in spite
    // of the request.
    a = roundTrip(port, post(path("ProbeService/Blocks"), "{\"count\":3}", "1.0", "Connection: keep-alive\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(a.headers.count("content-length"), 0u);
    EXPECT_EQ(a.headers["connection"], "close");
    // Here the body became whole only at the end of the stream, which is what closed records.
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(a.body, blocks);

    // A file: its length, for both.
    for (const char* version : {"1.0", "1.1"}) {
        SCOPED_TRACE(version);
        a = roundTrip(port, post(path("ProbeService/Download"), jsonBody("afile", file), version));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers["content-length"], "3000");
        EXPECT_EQ(a.body, std::string(3000, 'f'));
    }

    // A stream of known length that is no file, over more than one block: its length, for both,
    // and a keep-alive connection serves the next request after it.
    const int size = 1024 * 1024 + 1;
    std::string memory;
    // The size is one byte more than 1 MiB. The last byte has index 1048576, which lies in block
    // 1048; 1048 % 26 is 8, so it is an 'i'.
    for (qint64 i = 0; i < size; ++i)
        memory += test::TBlockSource::byteAt(i);
    for (const char* version : {"1.0", "1.1"}) {
        SCOPED_TRACE(version);
        net::io_context ioc;
        tcp::socket socket(ioc);
        socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        // HTTP/1.0 closes after each answer unless the client asks otherwise, while 1.1 keeps the
        // connection by default.
        const std::string keepAlive = std::string(version) == "1.0" ? "Connection: keep-alive\r\n" : "";
        a = roundTrip(socket, post(path("ProbeService/Memory"), "{\"size\":" + std::to_string(size) + "}", version, keepAlive));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers["content-length"], std::to_string(size));
        EXPECT_EQ(a.headers.count("transfer-encoding"), 0u);
        // Compared as a bool, so a mismatch prints the size rather than two texts of a megabyte
        // each.
        EXPECT_TRUE(a.body == memory) << a.body.size() << " bytes";
        // The second request travels on the same socket, so it succeeds only if the server kept
        // the connection after the long answer. One byte is enough to tell its body from the
        // first.
        EXPECT_EQ(roundTrip(socket, post(path("ProbeService/Memory"), "{\"size\":1}", version, keepAlive)).body, memory.substr(0, 1));
    }
}

// Runs the server as a process of its own, because a low descriptor limit in the test process
// would hit the 150 client sockets as well. The pipes carry the port out and the signal to end in.
TEST(RestTransportLimits, SurvivesTheDescriptorLimit)
{
    // The server runs in a child with 128 descriptors; 150 connections come and go.
    int out[2], in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from one pipe as its standard input and reports on the other as its standard
    // output.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child must not inherit the writing end of its own input: as long as it held that end,
    // closing it in the test would not bring the end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = VORN_REST_TEST_SERVER;
    char limit[] = "128";
    char* argv[] = {program, limit, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test drops the ends that belong to the child. With out[1] still open here, the read
    // below would wait for ever if the child died before its first line.
    close(in[0]);
    close(out[1]);

    std::string line;
    char c;
    // Reads byte by byte up to the first line end; the end of the pipe stops it too, and the check
    // below then shows what had come.
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1)
        line += c;
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    // The line looks like "ready 40123"; the port starts after its first six characters.
    const int port = std::stoi(line.substr(6));
    {
        net::io_context ioc;
        std::vector<tcp::socket> idle;
        for (int i = 0; i < 150; ++i) {
            idle.emplace_back(ioc);
            idle.back().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
            // The request goes out right after the connect, whether or not the server has accepted
            // yet: the kernel completes the connect and keeps the bytes until then.
            net::write(idle.back(), net::buffer(std::string("GET /demo/ProbeService/Ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Whoever got in was served; the rest were told the server is busy.
        int served = 0, busy = 0;
        for (auto& s : idle) {
            // Only reads, since each request was sent above. A connection left without any answer
            // gives status 0 and makes the sum below fall short of 150.
            const RawAnswer a = roundTrip(s, {}, 2000);
            served += a.status == 200;
            busy += a.status == 503;
        }
        EXPECT_GT(served, 0);
        EXPECT_EQ(served + busy, 150);
        int status = 0;
        // With WNOHANG, 0 means that the child still runs; its pid would mean that it has ended.
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the server ended";
    }
    // Once they are gone, it serves again.
    const auto until = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    int status = 0;
    while (status != 200 && Clock::now() < until)
        status = roundTrip(port, get("/demo/ProbeService/Ping"), 1000).status;
    EXPECT_EQ(status, 200);

    close(in[1]); // ends the server
    int exitStatus = 0;
    // Waits without a limit for the child to end, which also collects it so that no zombie process
    // stays behind.
    ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    close(out[0]);
}

TEST_F(TransportFixture, BodiesMovedToAFile)
{
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("direct.bin"));
    const std::string target = path("ProbeService/UploadDirect?afile=") + QUrl::toPercentEncoding(file).toStdString();
    // The 17 extra bytes keep the size from being a multiple of a page or a block, so the copy has
    // to deal with a partial end.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // i * 31 alone repeats every 256 bytes and would make all pages alike; adding i / 4096 shifts
    // each page by one. Byte 0 is 0 and byte 4096 is 1, so a lost or swapped page shows up in the
    // comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + i / 4096);
    auto chunked = [](const std::string& data) {
        std::string out;
        for (std::size_t at = 0; at < data.size(); at += 70000) {
            const std::string part = data.substr(at, 70000);
            char size[16];
            // Chunk sizes are hexadecimal: a full part of 70000 bytes is announced as 11170, and
            // the last one of 65745 bytes as 100d1.
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            out += size + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        std::string expect;
    };
    const std::string h = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const Case cases[] = {
        {"small, with the header", h + "Content-Length: 5\r\n\r\n", "12345", "12345"},
        {"large", h + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n", big, big},
        {"empty", h + "Content-Length: 0\r\n\r\n", "", ""},
        {"chunked", h + "Transfer-Encoding: chunked\r\n\r\n", chunked(big), big},
        {"after 100-continue", h + "Content-Length: " + std::to_string(big.size()) + "\r\nExpect: 100-continue\r\n\r\n", big, big},
    };
    // All cases share one connection. If the server left part of a body unread, those bytes would
    // be taken for the head of the next request and that case would fail.
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request = c.head;
        if (c.head.find("100-continue") != std::string::npos) {
            // Only the head is sent here. The body follows after the interim answer, so the server
            // cannot find body bytes already read along with the header.
            const RawAnswer interim = roundTrip(socket, request);
            EXPECT_EQ(interim.status, 100);
            // The head has gone out already; the next call must send the body alone.
            request.clear();
        }
        const RawAnswer a = roundTrip(socket, request + c.body, 20000);
        EXPECT_EQ(a.status, 200) << a.body;
        // The operation returns the number of bytes that copyTo reports, so the answer shows the
        // count and the file below shows the contents.
        EXPECT_NE(a.body.find("\"value\": " + std::to_string(c.expect.size())), std::string::npos) << a.body;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The same file serves every case. The empty body after the large one therefore also
        // checks that old contents are cut off.
        EXPECT_TRUE(f.readAll() == QByteArray::fromStdString(c.expect));
    }
}

namespace {

// Sockets to the server, each sent head and then the first bytes of a body.
std::vector<tcp::socket> openUploads(net::io_context& ioc, int port, int count, const std::string& head, const std::string& first)
{
    // The sockets belong to the caller's ioc, which has to outlive the returned vector; callers
    // declare it first.
    std::vector<tcp::socket> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(ioc);
        out.back().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        // Head and first bytes go out in one write, so the server may receive the start of the
        // body together with the header.
        net::write(out.back(), net::buffer(head + first));
    }
    return out;
}

// Every entry of a folder, hidden ones too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Polls every 20 ms. The condition is tried before the clock is looked at, so one that already
// holds returns without sleeping. The limit is checked between tries only: a condition that itself
// blocks can run past it.
template <class Pred>
bool waitFor(Pred pred, int ms = kAnswerMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST_F(TransportFixture, TricklingAndStalledUploadsHoldNoHandler)
{
    // 100 uploads trickling at 1 KB/s after 70 KiB, and 64 stalled after 70 KB, against four
    // handler threads; stalled ones end after the I/O time-out and leave nothing on disk.
    dispatcher.ioTimeoutMs = 1500;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dispatcher.spoolFolder = dir.path();
    start();
    // The announced 10,000,000 bytes are far more than either group sends during the test, so none
    // of these uploads can complete.
    const std::string head = "POST " + uploadTarget(dir.filePath(QStringLiteral("up.bin")))
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n\r\n";
    net::io_context ioc;
    auto trickling = openUploads(ioc, port, 100, head, std::string(70 * 1024, 't'));
    auto stalled = openUploads(ioc, port, 64, head, std::string(70 * 1000, 's'));
    std::atomic<bool> done{false};
    // Each trickling upload gets 1000 bytes about once a second, which is within the time-out of
    // 1500 ms, so it counts as making progress and is not cut like the stalled ones.
    std::thread trickler([&] {
        const std::string kilobyte(1000, 'k');
        while (!done) {
            for (auto& s : trickling) {
                boost::beast::error_code ec;
                net::write(s, net::buffer(kilobyte), ec);
            }
            for (int i = 0; i < 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Shows that the incomplete bodies are really being spooled; without it the check for zero at
    // the end could pass without any spooling.
    EXPECT_GT(ByteBudget::spool().used(), 0);
    // A fresh request on the handler pool and one with a JSON body: each within a second.
    for (int round = 0; round < 3; ++round) {
        // Header is not listed as a short operation, unlike Ping, so it has to get one of the four
        // handler threads. 164 unfinished uploads would have used them all up if a handler started
        // before its body was there.
        for (const std::string& request :
             {get(path("ProbeService/Header?name=Host")), post(path("ProbeService/Echo"), jsonBody("text", QStringLiteral("fresh")))}) {
            const auto began = Clock::now();
            const RawAnswer fresh = roundTrip(port, request, 1000);
            EXPECT_EQ(fresh.status, 200);
            EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(1000));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The stalled ones are cut after the I/O time-out: closed without an answer.
    for (auto& s : stalled) {
        const RawAnswer a = roundTrip(s, {}, 3000);
        EXPECT_EQ(a.status, 0) << a.body;
    }
    // The thread walks over the trickling sockets, so it has to end before the vector is cleared.
    done = true;
    trickler.join();
    trickling.clear();
    stalled.clear();
    // The server learns of the closed connections a little later, so the budget returns to zero
    // with a delay. The folder is looked at only after that.
    EXPECT_TRUE(waitFor([] { return ByteBudget::spool().used() == 0; })) << ByteBudget::spool().used();
    // The target up.bin would lie in this folder too, so an empty folder also shows that no Upload
    // call has opened its file.
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << entriesOf(dir.path()).join(u',').toStdString();
}

TEST_F(TransportFixture, SpoolBudgetRefusesWith503AndLeavesNothing)
{
    constexpr qint64 kBudget = 1024 * 1024;
    dispatcher.maxSpoolBytes = kBudget;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dispatcher.spoolFolder = dir.path();
    start();
    const QString target = dir.filePath(QStringLiteral("t.bin"));
    const std::string h = "POST " + uploadTarget(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string chunked;
    for (int i = 0; i < 20; ++i)
        chunked += "10000\r\n" + std::string(0x10000, 'c') + "\r\n"; // 20 x 64 KiB, beyond the budget
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // The first case sends no body at all, so its refusal has to follow from the announced length.
    // The second announces none and can be refused only while it is read. The third shows that the
    // limit itself is still allowed.
    const Case cases[] = {
        {"declared beyond the budget", h + "Content-Length: " + std::to_string(kBudget + 1) + "\r\n\r\n", 503},
        {"chunked, passing the budget", h + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 503},
        {"exactly the budget", h + "Content-Length: " + std::to_string(kBudget) + "\r\n\r\n" + std::string(kBudget, 'x'), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the result of an earlier case, so the folder check and the size check speak
        // only of this one.
        QFile::remove(target);
        const RawAnswer a = roundTrip(port, c.request, 10000);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.status == 503) {
            EXPECT_NE(a.body.find("\"ServiceUnavailable\""), std::string::npos) << a.body;
            // The budget is shared by all requests. The case with exactly the budget needs all of
            // it free, so each refusal must have given its part back first.
            EXPECT_TRUE(waitFor([] { return ByteBudget::spool().used() == 0; }));
            EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << entriesOf(dir.path()).join(u',').toStdString();
        } else {
            EXPECT_EQ(QFileInfo(target).size(), kBudget);
        }
    }
    EXPECT_TRUE(waitFor([] { return ByteBudget::spool().used() == 0; }));
}

TEST_F(TransportFixture, JsonBodyAtItsLimitIsTakenOneByteMoreIs413)
{
    constexpr int kLimit = 64;
    server.maxJsonBodyBytes = kLimit;
    start();
    auto bodyOf = [](int size) {
        std::string b = "{\"text\":\"";
        // The opening has 9 bytes and the ending 2, so a size of 64 gets 53 letters. The
        // subtraction is unsigned: a size below 11 would wrap round.
        b += std::string(std::size_t(size) - b.size() - 2, 'a');
        return b + "\"}";
    };
    ASSERT_EQ(bodyOf(kLimit).size(), std::size_t(kLimit));
    EXPECT_EQ(roundTrip(port, post(path("ProbeService/Echo"), bodyOf(kLimit))).status, 200);
    const RawAnswer over = roundTrip(port, post(path("ProbeService/Echo"), bodyOf(kLimit + 1)));
    EXPECT_EQ(over.status, 413);
    EXPECT_NE(over.body.find("\"PayloadTooLarge\""), std::string::npos) << over.body;
    // Chunked, so the length shows only while it is read.
    const std::string b = bodyOf(kLimit + 1);
    // The sizes 20 and 21 are hexadecimal for 32 and 33 bytes, together the 65 of the body. Each
    // chunk alone is within the limit of 64, only their sum is not.
    const std::string chunkedOver = "POST " + path("ProbeService/Echo") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        + "20\r\n" + b.substr(0, 32) + "\r\n21\r\n" + b.substr(32) + "\r\n0\r\n\r\n";
    EXPECT_EQ(roundTrip(port, chunkedOver).status, 413);
}

// The bounds a server has unless told otherwise: 16 KiB of request line and header (the parser
// counts them its own way, a few dozen bytes either side, so 1 KiB over), 16 MiB of JSON body
// (to the byte).
TEST_F(TransportFixture, DefaultBoundsOfHeaderAndJsonBody)
{
    constexpr std::size_t kHeaderBound = 16 * 1024;
    constexpr std::size_t kJsonBound = 16 * 1024 * 1024;
    start();
    // A GET whose request line and header, the blank line included, have this many bytes.
    const auto headerOf = [this](std::size_t size) {
        std::string r = "GET " + path("ProbeService/Ping") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        // The 4 bytes held back are the two line ends added below, so the result has exactly the
        // size asked for.
        r += std::string(size - r.size() - 4, 'p');
        return r + "\r\n\r\n";
    };
    // A JSON body of this many bytes: blanks before its end.
    const auto bodyOf = [](std::size_t size) {
        std::string b = "{\"value\":true";
        // JSON allows blanks before the closing brace, so the body stays valid while it grows. One
        // byte is held back for the brace.
        b += std::string(size - b.size() - 1, ' ');
        return b + "}";
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"header at its bound", headerOf(kHeaderBound), 200},
        {"header 1 KiB over", headerOf(kHeaderBound + 1024), 431},
        {"JSON body at its bound", post(path("ProbeService/Negate"), bodyOf(kJsonBound)), 200},
        {"JSON body one byte over", post(path("ProbeService/Negate"), bodyOf(kJsonBound + 1)), 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four times the usual limit, since some cases send 16 MiB before the answer can come.
        const RawAnswer a = roundTrip(port, c.request, 4 * kAnswerMs);
        EXPECT_EQ(a.status, c.status) << a.body.substr(0, 300);
    }
}

TEST_F(TransportFixture, ConnectionsBeyondTheLimitGet503)
{
    constexpr int kLimit = 8;
    dispatcher.maxConnections = kLimit;
    start();
    net::io_context ioc;
    std::vector<tcp::socket> held;
    for (int i = 0; i < kLimit + 4; ++i) {
        held.emplace_back(ioc);
        held.back().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // in order
    }
    // All at once: the first kLimit are served on their kept-alive connections, the rest are busy.
    int served = 0, busy = 0;
    // The same twelve sockets are used twice. In the first round eight are served and four get
    // 503; in the second the eight are served again, which shows that their connections were kept,
    // and the four closed ones give status 0, so neither count includes them.
    for (int round = 0; round < 2; ++round) {
        served = busy = 0;
        for (auto& s : held) {
            const RawAnswer a = roundTrip(s, get(path("ProbeService/Ping")), 2000);
            served += a.status == 200;
            busy += a.status == 503;
            if (a.status == 503) {
                EXPECT_NE(a.body.find("Too many connections"), std::string::npos) << a.body;
            }
        }
        EXPECT_EQ(served, kLimit);
        EXPECT_EQ(busy, round == 0 ? 4 : 0); // refused ones were closed: nothing more on them
    }
    // A place set free is taken again (after the accept back-off).
    held.erase(held.begin());
    // Closing one held socket frees its place, but the server has to notice that first. Each try
    // opens a new connection, so a refusal in the meantime does no harm.
    EXPECT_TRUE(waitFor([&] { return roundTrip(port, get(path("ProbeService/Ping")), 1000).status == 200; }));
}

TEST_F(TransportFixture, StopReturnsWithinItsBoundWhileAHandlerIsStuck)
{
    dispatcher.stopTimeoutMs = 500;
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The counter is static and keeps its value from earlier tests, so only growth beyond this
    // number tells about this one.
    const int before = test::TProbeService::stuckEnded;
    net::io_context ioc;
    tcp::socket stuck(ioc);
    stuck.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // Nobody has opened the FIFO for writing, so the handler blocks in its open call and cannot be
    // talked into ending by the server.
    net::write(stuck, net::buffer(post(path("ProbeService/Stuck"), jsonBody("fifo", fifo))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto began = Clock::now();
    dispatcher.Stop();
    // The stop time-out is 500 ms; the wider bound leaves room for a busy machine and still shows
    // that Stop did not wait for the handler.
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(2000));
    EXPECT_FALSE(dispatcher.active());
    // An ASSERT, because the next line takes the first element and needs the list to have one.
    ASSERT_EQ(dispatcher.abandonedRequests().size(), 1);
    EXPECT_TRUE(dispatcher.abandonedRequests().first().contains(QStringLiteral("ProbeService/Stuck")));
    EXPECT_EQ(roundTrip(stuck, {}, 1000).status, 0) << "the abandoned request's connection is closed";

    // The server starts again beside the abandoned handler, which ends on its own later.
    start();
    EXPECT_EQ(roundTrip(port, get(path("ProbeService/Ping"))).status, 200);
    // With O_NONBLOCK, opening a FIFO for writing fails unless a reader is there. Success
    // therefore shows that the abandoned handler still waits in its open, and the same call lets
    // it go on.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
    // The abandoned handler ends on its own thread at its own time; waiting for it here keeps it
    // from running on after the FIFO's folder and the server are gone.
    EXPECT_TRUE(waitFor([&] { return test::TProbeService::stuckEnded > before; }));
    // Header runs on the handler pool, so this shows that the restarted pool still works after the
    // old handler has ended.
    EXPECT_EQ(roundTrip(port, get(path("ProbeService/Header?name=Host"))).status, 200);
}

// One handler thread and one place in its queue: while the handler is held, of two more requests
// one waits and the other is told 503 at once; the waiting one is served once the handler is free.
TEST_F(TransportFixture, RequestsBeyondTheHandlerQueueGet503)
{
    dispatcher.handlerThreads = 1;
    dispatcher.maxQueuedRequests = 1;
    start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    net::io_context ioc;
    auto connected = [&] {
        tcp::socket s(ioc);
        s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        return s;
    };
    const int before = test::TProbeService::stuckStarted;
    tcp::socket held = connected();
    net::write(held, net::buffer(post(path("ProbeService/Stuck"), jsonBody("fifo", fifo))));
    // The second step depends on this: if the first request were still in the queue, it would take
    // the only place there and both others would be refused.
    ASSERT_TRUE(waitFor([&] { return test::TProbeService::stuckStarted > before; })) << "the handler runs";

    std::vector<tcp::socket> more;
    for (int i = 0; i < 2; ++i) {
        more.push_back(connected());
        net::write(more.back(), net::buffer(post(path("ProbeService/Echo"), jsonBody("text", QStringLiteral("x")))));
    }
    std::vector<int> statuses;
    // The queued request gives 0 because the 2 seconds run out, not because it failed; its socket
    // stays open and is read again below.
    for (auto& s : more)
        statuses.push_back(roundTrip(s, {}, 2000).status);
    // Two separate connections may be handled in either order, so which one is refused is left
    // open and the results are sorted before they are compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{0, 503})) << "one waits, one is refused";

    // On Linux, opening a FIFO for reading and writing succeeds at once without another side, and
    // it provides the writer that the blocked handler waits for.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC); // frees the handler
    ASSERT_GE(writer, 0);
    EXPECT_EQ(roundTrip(held, {}).status, 200);
    int served = 0;
    for (auto& s : more)
        served += roundTrip(s, {}).status == 200;
    // The refused connection has already delivered its 503 and gives nothing more, so only the
    // queued request can count here.
    EXPECT_EQ(served, 1) << "the waiting one is served";
    ::close(writer);
}

TEST_F(TransportFixture, LargeJsonAnswersAreStreamedWithTheSameBytes)
{
    start();
    // One list is short enough to be sent with its length, the other so long that it goes out in
    // chunks; both must carry the same bytes as an answer written in one piece.
    for (const int count : {3, 20000}) {
        SCOPED_TRACE(count);
        const RawAnswer a = roundTrip(port, post(path("ProbeService/GetList"), "{\"root\":\"r\",\"count\":" + std::to_string(count) + "}"), 30000);
        ASSERT_EQ(a.status, 200);
        // The same list, written whole here.
        test::TProbeList list;
        list.FRoot = QStringLiteral("r");
        list.Fcount = count;
        // Owns the items, because the list keeps only plain pointers to them. The values set here
        // must match those in TProbeService::GetList, or the comparison fails although the
        // transport is right.
        std::vector<std::unique_ptr<test::TProbeItem>> items;
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<test::TProbeItem>());
            items.back()->fBaseName = QStringLiteral("item%1").arg(i);
            items.back()->FSize = i;
            items.back()->FWhen = TDateTime(45106.5 + i);
            list.FItems.append(items.back().get());
        }
        const QByteArray whole = objectAnswer(&list);
        // Compared as a bool, so a difference prints the two sizes instead of the whole answers.
        EXPECT_TRUE(QByteArray::fromStdString(a.body) == whole) << a.body.size() << " bytes against " << whole.size();
        if (count > 1000)
            EXPECT_EQ(a.headers.at("transfer-encoding"), "chunked");
        else
            EXPECT_EQ(a.headers.at("content-length"), std::to_string(whole.size()));
    }
}

TEST(RequestBodyTest, SpooledBodyIsCopiedOrAdoptedAndLeavesNothing)
{
    QTemporaryDir dir, fallback;
    ASSERT_TRUE(dir.isValid() && fallback.isValid());
    // 300003 bytes; the different ending shows whether the last bytes arrive as well.
    const QByteArray data = QByteArray(300000, 'b') + "end";
    {
        RequestBody body;
        ASSERT_TRUE(body.openSpool(dir.path(), fallback.path()));
        EXPECT_EQ(body.spoolFolder(), dir.path());
        ASSERT_TRUE(body.write(data.constData(), 100000));
        // The body arrives in two parts of 100000 and 200003 bytes, so the second write has to
        // continue where the first stopped.
        ASSERT_TRUE(body.write(data.constData() + 100000, data.size() - 100000));
        EXPECT_EQ(body.size(), data.size());
        EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << "the spool file has no name";

        // Adopted under a new name; an existing name is refused (the caller renames instead).
        const int dirfd = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirfd, 0);
        EXPECT_TRUE(body.linkInto(dirfd, "adopted.bin"));
        EXPECT_FALSE(body.linkInto(dirfd, "adopted.bin"));
        // errno is read directly after the refused call, before another system call can change it.
        // EEXIST tells the caller that the name is taken, as opposed to linking being impossible.
        EXPECT_EQ(errno, EEXIST);
        // A name with a slash would lead out of the given folder and is refused.
        EXPECT_FALSE(body.linkInto(dirfd, "a/b"));
        ::close(dirfd);
        QFile adopted(dir.filePath(QStringLiteral("adopted.bin")));
        ASSERT_TRUE(adopted.open(QIODevice::ReadOnly));
        EXPECT_TRUE(adopted.readAll() == data);

        // Copied from the read position on.
        char head[3];
        // Moves the read position to 3, so the copy that follows has to yield 300000 bytes and not
        // the whole body.
        ASSERT_EQ(body.read(head, 3), 3);
        QFile copy(dir.filePath(QStringLiteral("copy.bin")));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        EXPECT_EQ(body.copyTo(copy.handle()), data.size() - 3);
        // Closed first, because a QFile that is open cannot be opened again and its data should be
        // on file before it is read.
        copy.close();
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_TRUE(copy.readAll() == data.mid(3));
        EXPECT_TRUE(body.atEnd());
    }
    // A folder that is no folder: the fallback takes the body.
    RequestBody body;
    // copy.bin from above is an ordinary file, so no spool file can be made inside it.
    ASSERT_TRUE(body.openSpool(dir.filePath(QStringLiteral("copy.bin")), fallback.path()));
    EXPECT_EQ(body.spoolFolder(), fallback.path());
    body.reset();
    EXPECT_EQ(body.kind(), RequestBody::Kind::None);
    EXPECT_TRUE(entriesOf(fallback.path()).isEmpty());
    // A memory body stays within its budget.
    ByteBudget budget;
    // Ten bytes fill the budget exactly and are taken, the eleventh is refused; reset gives the
    // ten back, so the budget ends at zero.
    budget.setLimit(10);
    body.startMemory(&budget);
    EXPECT_TRUE(body.append("0123456789", 10));
    EXPECT_FALSE(body.append("x", 1));
    body.reset();
    EXPECT_EQ(budget.used(), 0);
}

TEST_F(TransportFixture, EachConnectionsSendBufferIsCapped)
{
    // What an answer nobody reads may pin in the kernel: the send buffer the setting gives (the
    // kernel doubles it for its bookkeeping), not the kernel's own growth to megabytes.
    dispatcher.sendBufferBytes = 64 * 1024;
    start();
    net::io_context ioc;
    tcp::socket client(ioc);
    client.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // 70 MB the client never reads: an unlocked send buffer would grow while it fills.
    net::write(client, net::buffer(post(path("ProbeService/Blocks"), "{\"count\":70000}")));
    // Time for the server to fill the send buffer; measured earlier, a buffer that grows without a
    // cap could still look small.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int checked = 0;
    // The server runs inside this process, so the socket it accepted is among the process's own
    // descriptors. Numbers that are unused or are no IPv4 socket drop out at the first check.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.ss_family != AF_INET)
            continue;
        // The server's side has the server port as its own, while the client's side has it as its
        // peer. The listening socket has the port as well but no peer, so getpeername fails for
        // it.
        if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port
            || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue; // not a connection the server accepted
        int size = 0;
        socklen_t sizeLen = sizeof size;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &sizeLen), 0);
        // Twice the setting because of the kernel's doubling: 2 * 65536 gives 131072 bytes.
        EXPECT_LE(size, 2 * 64 * 1024);
        ++checked;
    }
    // Guards the loop above: if it had found no connection, its checks would have passed without
    // testing anything.
    EXPECT_EQ(checked, 1);
}
