// Makes and frees 10,000 and 100,000 named objects on 4 threads at once, as REST workers making
// file listings do, and compares the cost per object with plain QObjects made and freed the same way.

#include "NamedObjectsBench.h"

#include "core/ClassRegistry.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace pbench {

namespace {

constexpr int kThreads = 4;

// Seconds for kThreads threads to each make count / kThreads objects, then free them, every
// other one first, so that removals also hit the middle of the list.
template <class Make>
double makeAndFree(int count, Make make)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([count, &make] {
            const int n = count / kThreads;
            std::vector<QObject*> made;
            made.reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                made.push_back(make(i));
            for (size_t i = 0; i < made.size(); i += 2)
                delete made[i];
            for (size_t i = 1; i < made.size(); i += 2)
                delete made[i];
        });
    }
    for (auto& t : threads)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Make>
double best(int count, int rounds, Make make)
{
    double seconds = 1e9;
    for (int r = 0; r < rounds; ++r)
        seconds = std::min(seconds, makeAndFree(count, make));
    return seconds;
}

} // namespace

int benchNamedObjects(int rounds)
{
    auto named = [](int i) {
        auto* r = vorn::create<TBenchRecord>();
        r->Size = i;
        return static_cast<QObject*>(r);
    };
    auto plain = [](int) { return new QObject; };
    const int before = vorn::AO()->count();

    std::printf("named objects: made and freed on %d threads at once, best of %d rounds\n", kThreads, rounds);
    std::printf("  %-8s %16s %16s %8s\n", "objects", "TAO objects/s", "QObject objs/s", "ratio");
    double perObject10k = 0;
    for (int count : {10000, 100000}) {
        const double tao = best(count, rounds, named);
        const double base = best(count, rounds, plain);
        std::printf("  %-8d %16.0f %16.0f %7.2fx\n", count, count / tao, count / base, tao / base);
        if (count == 10000)
            perObject10k = tao / count;
        else
            std::printf("  cost per object at 100,000 / at 10,000: %.2f\n", (tao / count) / perObject10k);
    }
    if (vorn::AO()->count() != before) {
        std::fprintf(stderr, "AO holds %d objects after all were freed\n", vorn::AO()->count() - before);
        return 1;
    }
    return 0;
}

} // namespace pbench
