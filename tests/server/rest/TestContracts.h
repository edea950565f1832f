#pragma once

#include "core/ValueTypes.h"
#include "core/VornException.h"

#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>

namespace vorn::test {

// Raised by IProbeService.Fail.
class EProbeFailure : public Exception {
public:
    using Exception::Exception;
};

// Counts the live result objects, to see that the framework frees each once.
inline std::atomic<int> g_liveResults{0};

class TProbeBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString BaseName MEMBER fBaseName)
    Q_PROPERTY(QString Info MEMBER FInfo)
    Q_CLASSINFO("Fields", "fBaseName=BaseName,FInfo")

public:
    TProbeBase() { ++g_liveResults; }
    ~TProbeBase() override { --g_liveResults; }
    QString fBaseName;
    QString FInfo;
};

class TProbeItem : public TProbeBase {
    Q_OBJECT
    Q_PROPERTY(qint64 Size MEMBER FSize)
    Q_PROPERTY(TDateTime When MEMBER FWhen)
    Q_PROPERTY(bool Flag MEMBER fFlag)
    Q_PROPERTY(QString Secret MEMBER FSecret)
    Q_CLASSINFO("Fields", "FSize,FWhen,fFlag=Flag,FSecret")
    Q_CLASSINFO("JsonIgnore", "FSecret")

public:
    Q_INVOKABLE TProbeItem() = default;
    qint64 FSize = 0;
    TDateTime FWhen;
    bool fFlag = false;
    QString FSecret;
};

class TProbeList : public TProbeBase {
    Q_OBJECT
    Q_PROPERTY(QObjectList Items READ items)
    Q_PROPERTY(QString Root MEMBER FRoot)
    Q_PROPERTY(int Count MEMBER Fcount)
    Q_CLASSINFO("Fields", "FItems=Items,FRoot,Fcount=Count")
    Q_CLASSINFO("ArrayItems", "Items=TProbeItem")

public:
    Q_INVOKABLE TProbeList() = default;
    QObjectList items() const { return FItems; }
    QObjectList FItems; // not owned: each item is registered with the request
    QString FRoot;
    int Fcount = 0;
};

// The test contract: every parameter source, value kind and answer of the framework.
class IProbeService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("HttpGet", "Sum,Header,Ping")
    Q_CLASSINFO("FromQuery", "Upload.afile,UploadDirect.afile")
    Q_CLASSINFO("ShortOperations", "Ping")

public:
    Q_INVOKABLE virtual QString Echo(const QString& text) = 0;
    Q_INVOKABLE virtual bool Negate(bool value) = 0;
    Q_INVOKABLE virtual qint64 Add(int a, qint64 b) = 0;
    Q_INVOKABLE virtual double Sum(double A, double B) = 0;
    Q_INVOKABLE virtual QString Header(const QString& name) = 0;
    Q_INVOKABLE virtual QString Ping() = 0;
    Q_INVOKABLE virtual QVariant Mirror(const QVariant& value) = 0;
    Q_INVOKABLE virtual TProbeList* GetList(const QString& root, int count) = 0;
    Q_INVOKABLE virtual TProbeItem* GetItem(const QString& name) = 0;
    Q_INVOKABLE virtual QIODevice* Download(const QString& afile) = 0;
    Q_INVOKABLE virtual QIODevice* Blocks(int count) = 0;
    // A stream of known length that is no file: size bytes in memory, as TBlockSource's.
    Q_INVOKABLE virtual QIODevice* Memory(int size) = 0;
    Q_INVOKABLE virtual qint64 Upload(QIODevice* astream, const QString& afile) = 0;
    // Writes the body with RestBodyStream::copyTo.
    Q_INVOKABLE virtual qint64 UploadDirect(QIODevice* astream, const QString& afile) = 0;
    Q_INVOKABLE virtual bool Fail(const QString& message) = 0;
    Q_INVOKABLE virtual void Nothing() = 0;
    // Opens a FIFO for reading: blocks until a writer comes.
    Q_INVOKABLE virtual bool Stuck(const QString& fifo) = 0;
};

class TProbeService : public IProbeService {
    Q_OBJECT
    Q_CLASSINFO("ServiceImplementation", "")

public:
    Q_INVOKABLE TProbeService();
    ~TProbeService() override;

    QString Echo(const QString& text) override;
    bool Negate(bool value) override;
    qint64 Add(int a, qint64 b) override;
    double Sum(double A, double B) override;
    QString Header(const QString& name) override;
    QString Ping() override;
    QVariant Mirror(const QVariant& value) override;
    TProbeList* GetList(const QString& root, int count) override;
    TProbeItem* GetItem(const QString& name) override;
    QIODevice* Download(const QString& afile) override;
    QIODevice* Blocks(int count) override;
    QIODevice* Memory(int size) override;
    qint64 Upload(QIODevice* astream, const QString& afile) override;
    qint64 UploadDirect(QIODevice* astream, const QString& afile) override;
    bool Fail(const QString& message) override;
    void Nothing() override;
    bool Stuck(const QString& fifo) override;

    static std::atomic<int> live;
    static std::atomic<int> stuckStarted; // Stuck calls that began
    static std::atomic<int> stuckEnded;   // Stuck calls that returned
};

// A sequential device of unknown length: count blocks of 1000 bytes, block i filled with 'a' + i % 26.
class TBlockSource : public QIODevice {
    Q_OBJECT
public:
    explicit TBlockSource(int count) : m_left(qint64(count) * 1000) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_left + QIODevice::bytesAvailable(); }
    static char byteAt(qint64 i) { return char('a' + (i / 1000) % 26); }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 n = qMin(max, m_left);
        for (qint64 i = 0; i < n; ++i)
            data[i] = byteAt(m_done + i);
        m_done += n;
        m_left -= n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_left;
    qint64 m_done = 0;
};

// A contract published without an implementation.
class IDormantService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("HttpGet", "Hello")

public:
    Q_INVOKABLE virtual QString Hello(const QString& who) = 0;
};

// Registers the contracts above, the implementation and the item class, once per process.
void registerProbeContracts();

} // namespace vorn::test
