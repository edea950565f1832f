// The recursive walk of the file service on its own, without HTTP and the answer's JSON:
//   bench_file_walk DIR
// Prints entries per second of the bare walk (names and facts through folder descriptors), of the
// same walk on its own threads ahead of its consumer, and of the walk that makes the answer's
// records, best of three runs each.
#include "server/files/FolderWalk.h"
#include "server/files/FileServiceImplementation.h"
#include "server/files/FileServiceTypes.h"
#include "server/files/WalkAhead.h"

#include "logging/LogTest.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

double bestSeconds(const std::function<void()>& run)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    using namespace vorn;
    createostel();
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const files::FileMask all(QStringLiteral("*.*"));
    qint64 entries = 0;
    const double walk = bestSeconds([&] {
        entries = 0;
        files::walkEntries(dir, all, true, false, [&](const files::Entry& e) { entries += e.facts.size >= 0; }, [](const QString&) {});
    });
    std::printf("walk only:          %8lld entries  %8.3f s  %10.0f entries/s\n", static_cast<long long>(entries), walk, double(entries) / walk);
    const double ahead = bestSeconds([&] {
        entries = 0;
        files::walkAhead(dir, all, true, false, [&](const files::Entry& e) { entries += e.facts.size >= 0; }, [](const QString&) {});
    });
    std::printf("walk ahead (threads): %8lld entries  %8.3f s  %10.0f entries/s\n", static_cast<long long>(entries), ahead, double(entries) / ahead);
    qint64 records = 0;
    const double listed = bestSeconds([&] {
        TFileService service;
        tbsFileList* list = service.GetFiles(dir, QString(), true);
        records = list->Ffiles->count();
        for (QObject* r : list->fileObjects())
            delete r;
        delete list;
    });
    std::printf("walk with records:  %8lld entries  %8.3f s  %10.0f entries/s\n", static_cast<long long>(records), listed, double(records) / listed);
    return 0;
}
