// Text decoding and float text: the two conversions every JSON byte and number goes through.
#include "core/FloatText.h"
#include "core/TextCodec.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// The generator starts from a fixed seed, so each run decodes the same bytes. The text is at least
// 1 MiB; in the mixed case about one draw in eight adds a two-byte UTF-8 character, which can take
// the size one byte past that.
QByteArray sampleBytes(bool ascii)
{
    QByteArray b;
    std::mt19937 rng(7);
    while (b.size() < 1 << 20) {
        if (ascii || rng() % 8)
            b.append(char('a' + rng() % 26));
        else
            b.append("\xC3\xA9");
    }
    return b;
}

void BM_DecodeAscii(benchmark::State& state)
{
    const QByteArray b = sampleBytes(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(vorn::decodeText(b));
    state.SetBytesProcessed(state.iterations() * b.size());
}

void BM_DecodeMixed(benchmark::State& state)
{
    const QByteArray b = sampleBytes(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(vorn::decodeText(b));
    state.SetBytesProcessed(state.iterations() * b.size());
}

void BM_FormatFloat(benchmark::State& state)
{
    char buf[vorn::kFloatTextMax];
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorn::formatFloat(v, buf));
        // The value moves on with each pass, so the conversion meets changing digits instead of
        // one repeated number; the addition is timed too.
        v += 1.37;
    }
}

} // namespace

BENCHMARK(BM_DecodeAscii);
BENCHMARK(BM_DecodeMixed);
BENCHMARK(BM_FormatFloat);
BENCHMARK_MAIN();
