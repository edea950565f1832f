#include "LogTest.h"

#include "core/ClassRegistry.h"

#include <QHash>
#include <QMutex>

namespace vorn {

tLogTest::tLogTest(bool aenabled, QObject* parent) : QObject(parent), m_enabled(aenabled) {}
tLogTest::~tLogTest() = default;

void tLogTest::Send(const QVariant&, TLevel) {}
void tLogTest::Send(const QVariant&, const QObject*, TLevel) {}
void tLogTest::Send(const QString&, const QVariant&, TLevel) {}
void tLogTest::Send(const QString&, const TStrings*) {}
void tLogTest::error(const QVariant&, TLevel) {}
void tLogTest::error(const QString&, const QVariant&, TLevel) {}

bool tLogTest::Enabled() const { return m_enabled; }
void tLogTest::setEnabled(bool value) { m_enabled = value; }

tLogTest* ostelCFG(const QString& className)
{
    static QMutex lock;
    static QHash<QString, tLogTest*> loggers;
    QMutexLocker locker(&lock);
    tLogTest*& logger = loggers[className];
    if (!logger)
        logger = new tLogTest(false);
    return logger;
}

tLogTest* ostel(const QObject* object)
{
    return ostelCFG(vornClassName(object));
}

tLogTest* globalOstel()
{
    static tLogTest* logger = new tLogTest(true);
    return logger;
}

} // namespace vorn
