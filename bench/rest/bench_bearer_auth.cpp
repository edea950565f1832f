// The token check on its own: what a request with the right token pays (the header's copy and the
// comparison, no lock), and what a failure pays in the failure table, from one thread and from
// four at once over many peers.
#include "server/rest/BearerAuth.h"
#include "server/rest/PeerIp.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const QByteArray kToken = "Zm9vYmFyLXRoZS1zZWNyZXQtdG9rZW4tb2YtdGVzdHM"; // 43 characters, as made

vorn::rest::BearerAuth& auth()
{
    static vorn::rest::BearerAuth a;
    static const bool set = (a.setToken(kToken), true);
    (void)set;
    return a;
}

void BM_RightToken(benchmark::State& state)
{
    const QByteArray header = "Bearer " + kToken;
    for (auto _ : state) {
        const QByteArray copy(header.constData(), header.size()); // as the transport hands it over
        benchmark::DoNotOptimize(auth().accepts(copy));
    }
}

void BM_FailureFromManyPeers(benchmark::State& state)
{
    std::uint32_t n = std::uint32_t(state.thread_index()) << 24;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    for (auto _ : state) {
        const auto key = vorn::rest::PeerKey::of(vorn::rest::peerIpOf(boost::asio::ip::address_v4(n++)));
        benchmark::DoNotOptimize(auth().fail(key, now));
    }
}

} // namespace

BENCHMARK(BM_RightToken)->Threads(1)->Threads(4);
BENCHMARK(BM_FailureFromManyPeers)->Threads(1)->Threads(4);
BENCHMARK_MAIN();
