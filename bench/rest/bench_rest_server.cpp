// Benchmark server: hosts IBenchService under http://127.0.0.1:PORT/bench until SIGTERM or SIGINT.
//   bench_rest_server PORT [IO_THREADS]
#include "BenchService.h"

#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestBodyStream.h"
#include "server/rest/RestOperationContext.h"
#include "server/rest/RestServer.h"
#include "server/rest/ServiceRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace vorn::bench {

QString TBenchService::Value()
{
    return QStringLiteral("ok");
}

QIODevice* TBenchService::Download(const QString& afile)
{
    auto* file = new QFile(afile);
    rest::RestOperationContext::current()->managedObjects().add(file);
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

qint64 TBenchService::Upload(QIODevice* astream, const QString& afile)
{
    // The spooled body becomes the file (a link and a rename, as nginx renames its temporary
    // file), else it is copied in the kernel.
    if (auto* body = qobject_cast<rest::RestBodyStream*>(astream)) {
        const QFileInfo info(afile);
        const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            const QByteArray name = QFile::encodeName(info.fileName());
            const QByteArray temp = "." + name + ".spool";
            ::unlinkat(dir, temp.constData(), 0);
            const bool adopted = body->linkInto(dir, temp) && ::renameat(dir, temp.constData(), dir, name.constData()) == 0;
            ::close(dir);
            if (adopted)
                return body->size();
        }
    }
    QFile file(afile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    if (auto* body = qobject_cast<rest::RestBodyStream*>(astream)) // moved in the kernel
        return body->copyTo(file.handle());
    static thread_local QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = astream->read(block.data(), block.size());
        if (n <= 0)
            return n < 0 ? -1 : total;
        if (file.write(block.constData(), n) != n)
            return -1;
        total += n;
    }
}

} // namespace vorn::bench

int main(int argc, char** argv)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // inherited by the worker threads
    std::signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit fails, as in the program
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    using namespace vorn;
    rest::RegisterServiceType<bench::TBenchService>();
    // Upload bodies spool beside their target.
    rest::ServiceRegistry::instance().setSpoolFolderHook(&bench::IBenchService::staticMetaObject,
                                                         [](const QHash<QString, QString>& query) {
                                                             return QFileInfo(query.value(QStringLiteral("afile"))).absolutePath();
                                                         });
    rest::HttpDispatcher dispatcher;
    rest::RestServer server;
    server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/bench").arg(QString::fromLatin1(argv[1])));
    // With VORN_REST_TOKEN set, every operation needs it, as in the program.
    server.bearerToken = qgetenv("VORN_REST_TOKEN");
    if (argc > 2)
        dispatcher.setThreadCount(std::atoi(argv[2]));
    server.setDispatcher(&dispatcher);
    try {
        dispatcher.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ready %d\n", dispatcher.boundPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    dispatcher.Stop();
    return 0;
}
