// An upload and a download of 100 MiB through the framework: nothing holds the body whole.
#include "RestTestClient.h"
#include "TestContracts.h"
#include "TestSupport.h"

#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestServer.h"
#include "server/rest/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <mutex>

using namespace vorn;
using namespace vorn::rest;
using vorn::test::RestTestClient;

namespace {

constexpr qint64 kSize = 100LL * 1024 * 1024;
// kSize is exactly 100 of these blocks, so the upload loop ends on a block boundary and sends what
// Content-Length announces.
constexpr qint64 kBlock = 1024 * 1024;

qint64 residentBytes()
{
    // The second number in statm is the resident set in pages, counted here as 4 KiB each: 2560
    // pages make 10 MiB.
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Memory a transfer may add: far below the 100 MiB moved (sanitizer builds keep freed blocks a while).
qint64 allowedGrowth()
{
#if defined(__SANITIZE_ADDRESS__)
    return 64LL * 1024 * 1024;
#else
    return 32LL * 1024 * 1024;
#endif
}

} // namespace

// Client and server share this process, so the measured memory includes both. The test therefore
// has to send and read in blocks too; keeping the answer whole would break its own limit.
TEST(RestBigTransfer, UploadAndDownload100MiBKeepMemoryFlat)
{
    test::registerProbeContracts();
    const int port = test::freePort();
    HttpDispatcher dispatcher;
    RestServer server;
    server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
    dispatcher.setThreadCount(2);
    server.setDispatcher(&dispatcher);
    dispatcher.Start();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("big.bin"));
    std::vector<char> block(static_cast<std::size_t>(kBlock));
    // Gives 3, 10, 17 and so on, wrapping at 256, so data that is shifted by a few bytes doesn't
    // match.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + 3);

    RestTestClient client(port);
    client.request("GET", "/demo/ProbeService/Ping"); // warm up
    // Taken after the block is allocated and one request is served, so that neither counts as
    // growth.
    const qint64 before = residentBytes();

    // Upload: the body goes out in 1 MiB writes, the operation moves it to the file as it arrives.
    const std::string target = "/demo/ProbeService/UploadDirect?afile=" + QUrl::toPercentEncoding(file).toStdString();
    // The header is written by hand so that the body can follow piece by piece under a fixed
    // Content-Length.
    client.sendRaw("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    for (qint64 sent = 0; sent < kSize; sent += kBlock)
        boost::asio::write(client.socket(), boost::asio::buffer(block));
    auto a = client.read();
    ASSERT_EQ(a.status, 200) << a.body.constData();
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toInteger(), kSize);
    EXPECT_EQ(QFileInfo(file).size(), kSize);
    EXPECT_LT(residentBytes() - before, allowedGrowth());

    // Download: read back in blocks without keeping the answer.
    namespace http = boost::beast::http;
    http::request<http::string_body> req{http::verb::post, "/demo/ProbeService/Download", 11};
    req.set(http::field::host, "127.0.0.1");
    req.body() = QJsonDocument(QJsonObject{{QStringLiteral("afile"), file}}).toJson().toStdString();
    req.prepare_payload();
    http::write(client.socket(), req);
    http::response_parser<http::buffer_body> parser;
    // Beast's default limit for a response body is far below 100 MiB and would end the read with
    // an error.
    parser.body_limit(boost::none);
    http::read_header(client.socket(), client.buffer(), parser);
    ASSERT_EQ(parser.get().result_int(), 200);
    ASSERT_EQ(parser.content_length().value_or(0), std::uint64_t(kSize));
    qint64 received = 0;
    bool same = true;
    std::vector<char> in(static_cast<std::size_t>(kBlock));
    while (!parser.is_done()) {
        // buffer_body needs its buffer set again before each read. need_buffer then only says that
        // the block is full, and size holds the room left, so n is what arrived.
        parser.get().body().data = in.data();
        parser.get().body().size = in.size();
        boost::beast::error_code ec;
        http::read(client.socket(), client.buffer(), parser, ec);
        ASSERT_TRUE(!ec || ec == http::error::need_buffer) << ec.message();
        const std::size_t n = in.size() - parser.get().body().size;
        // Samples every 4099th byte. The upload repeated one block, so the expected byte is found
        // by the stream position modulo kBlock: at 1.5 MiB it is block[524288].
        for (std::size_t i = 0; i < n && same; i += 4099)
            same = in[i] == block[std::size_t((received + qint64(i)) % kBlock)];
        received += qint64(n);
    }
    EXPECT_EQ(received, kSize);
    EXPECT_TRUE(same);
    EXPECT_LT(residentBytes() - before, allowedGrowth());
    dispatcher.Stop();
}
