#pragma once

#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace fetest {

// Receives what the loggers send, over a real link on loopback.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        vorn::createostel();
        vorn::VornLog::Disconnect();
        vorn::VornLog::SetLogLevel(vorn::TvlLogLevel::Info);
        vorn::VornLog::Connect(peer.endpoint(), QStringLiteral("test"));
        ASSERT_TRUE(peer.receiveText(QStringLiteral("connected")));
    }
    void TearDown() override
    {
        vorn::VornLog::Disconnect();
        vorn::VornLog::SetLogLevel(vorn::VornLog::kDefaultLevel);
    }

    // "text@level" of every record until the link is quiet.
    QStringList logged()
    {
        QStringList out;
        for (const vorn::test::Received& r : peer.drain(250))
            out << QStringLiteral("%1@%2").arg(r.text()).arg(r.level());
        return out;
    }

    // Switches the logger of a class on or off.
    static void enableLogger(const QString& className, bool on)
    {
        vorn::tLogTest* logger = vorn::ostelCFG(className);
        if (vorn::tLogClassCFG* entry = logger->MyCFG())
            entry->setEnable(on);
        else
            logger->setEnabled(on);
    }

    vorn::test::WirePeer peer;
};

} // namespace fetest
