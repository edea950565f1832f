/*
 * Implements the probe operations that the tests call over HTTP: some give an argument back,
 * others return objects or streams, store an uploaded body, throw, or block on purpose.
 * registerProbeContracts must run before requests can reach them. Objects an operation creates go
 * to the managed objects of the current request or are returned for the framework to take, so no
 * operation deletes its results. The shared state is three static atomic counters, which a test in
 * the same process can read while handler threads change them.
 */
#include "TestContracts.h"

#include "server/rest/RestBodyStream.h"
#include "server/rest/RestOperationContext.h"

#include "server/rest/ServiceRegistry.h"

#include "core/ClassRegistry.h"

#include <QBuffer>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace vorn::test {

std::atomic<int> TProbeService::live{0};
std::atomic<int> TProbeService::stuckStarted{0};
std::atomic<int> TProbeService::stuckEnded{0};

void registerProbeContracts()
{
    // Test fixtures can call this before every test: the flag lets the first call register and
    // makes later ones return at once.
    static std::once_flag once;
    std::call_once(once, [] {
        rest::RegisterServiceType(&IProbeService::staticMetaObject);
        rest::RegisterServiceType<TProbeService>();
        rest::RegisterServiceType(&IDormantService::staticMetaObject);
        ClassRegistry::instance().registerClass<TProbeItem>();
    });
}

TProbeService::TProbeService()
{
    ++live;
}

TProbeService::~TProbeService()
{
    --live;
}

QString TProbeService::Echo(const QString& text)
{
    return text;
}

bool TProbeService::Negate(bool value)
{
    return !value;
}

qint64 TProbeService::Add(int a, qint64 b)
{
    // The int is widened to qint64 before the addition, so 2147483647 + 1 gives 2147483648 instead
    // of overflowing.
    return a + b;
}

double TProbeService::Sum(double A, double B)
{
    return A + B;
}

QString TProbeService::Header(const QString& name)
{
    return rest::RestOperationContext::current()->header(name);
}

QString TProbeService::Ping()
{
    return QStringLiteral("pong");
}

QVariant TProbeService::Mirror(const QVariant& value)
{
    return value;
}

TProbeList* TProbeService::GetList(const QString& root, int count)
{
    auto& managed = rest::RestOperationContext::current()->managedObjects();
    auto* list = new TProbeList;
    // Registered before it is filled; the list holds its items as plain pointers, so each item has
    // to be registered on its own below.
    managed.add(list);
    list->FRoot = root;
    list->Fcount = count;
    for (int i = 0; i < count; ++i) {
        auto* item = new TProbeItem;
        item->fBaseName = QStringLiteral("item%1").arg(i);
        item->FSize = i;
        item->FWhen = TDateTime(45106.5 + i); // 2023-06-29T12:00
        managed.add(item);
        managed.add(item); // twice: still freed once
        list->FItems.append(item);
    }
    return list;
}

TProbeItem* TProbeService::GetItem(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    auto* item = new TProbeItem; // the framework registers the result itself
    item->fBaseName = name;
    item->FInfo = QStringLiteral("\"quoted\"\n");
    item->FSize = -1;
    // 50707.55 seconds are 14 h (50400) + 5 min (300) + 7.55 s; divided by 86400 they become the
    // day fraction.
    item->FWhen = TDateTime(45106 + 50707.55 / 86400); // 2023-06-29T14:05:07.550
    item->fFlag = true;
    item->FSecret = QStringLiteral("hidden");
    return item;
}

QIODevice* TProbeService::Download(const QString& afile)
{
    if (afile.isEmpty())
        return nullptr;
    auto* file = new QFile(afile);
    // Registered before the open, so the exception below does not leak the file object.
    rest::RestOperationContext::current()->managedObjects().add(file);
    if (!file->open(QIODevice::ReadOnly))
        throw EProbeFailure(QStringLiteral("Cannot open ") + afile);
    return file;
}

QIODevice* TProbeService::Blocks(int count)
{
    return new TBlockSource(count); // the framework takes it
}

QIODevice* TProbeService::Memory(int size)
{
    // The bytes start out undefined, so the loop has to set every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = TBlockSource::byteAt(i);
    auto* buffer = new QBuffer; // the framework takes it
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

qint64 TProbeService::Upload(QIODevice* astream, const QString& afile)
{
    QFile file(afile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EProbeFailure(QStringLiteral("Cannot write ") + afile);
    // One block of 1 MiB per handler thread, reused by later uploads; only the n bytes just read
    // are written, so old contents do not get through.
    static thread_local QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = astream->read(block.data(), block.size());
        if (n < 0)
            throw EProbeFailure(QStringLiteral("The body broke off"));
        if (n == 0)
            break;
        // A short write counts as a failure too, otherwise the returned total could exceed what is
        // in the file.
        if (file.write(block.constData(), n) != n)
            throw EProbeFailure(QStringLiteral("Cannot write ") + afile);
        total += n;
    }
    return total;
}

qint64 TProbeService::UploadDirect(QIODevice* astream, const QString& afile)
{
    QFile file(afile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EProbeFailure(QStringLiteral("Cannot write ") + afile);
    // copyTo belongs to RestBodyStream, so a body delivered as another kind of device is refused
    // rather than copied in blocks.
    auto* body = qobject_cast<rest::RestBodyStream*>(astream);
    if (!body)
        throw EProbeFailure(QStringLiteral("The body is no RestBodyStream"));
    const qint64 n = body->copyTo(file.handle());
    if (n < 0)
        throw EProbeFailure(body->errorString());
    return n;
}

bool TProbeService::Fail(const QString& message)
{
    throw EProbeFailure(message);
}

void TProbeService::Nothing() {}

// The two counters bracket the blocking open: a test sees from stuckStarted that a handler is held
// and from stuckEnded that it came free. A failed open counts as ended as well and returns false.
bool TProbeService::Stuck(const QString& fifo)
{
    ++stuckStarted;
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    ++stuckEnded;
    return fd >= 0;
}

} // namespace vorn::test
