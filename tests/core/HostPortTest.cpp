/*
 * Runs parseHostPort over a table of address texts and compares the host and port, or the kind of
 * error, with what each row expects. It also ties the error codes to hostPortErrorText, which must
 * give a message for each failure met here and nothing for E::None.
 */
#include "core/HostPort.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(HostPort, Table)
{
    using E = HostPortError;
    struct Case {
        const char16_t* text;
        E error;
        const char16_t* host;
        int port;
    };
    // A port of -1 means that none was given, which differs from port 0. Brackets are stripped
    // from the host, and more than one colon outside them is an error, since the port could not be
    // told apart. Host and port in the error rows are fillers.
    const Case cases[] = {
        {u"localhost", E::None, u"localhost", -1},
        {u"localhost:2002", E::None, u"localhost", 2002},
        {u"Example.COM.:80", E::None, u"Example.COM.", 80},   // kept as written
        {u"127.0.0.1:0", E::None, u"127.0.0.1", 0},
        {u"127.0.0.1:65535", E::None, u"127.0.0.1", 65535},
        {u"127.0.0.1:9", E::None, u"127.0.0.1", 9},
        {u"127.0.0.1:00080", E::None, u"127.0.0.1", 80},
        {u"+:2002", E::None, u"+", 2002},
        {u"[::1]", E::None, u"::1", -1},
        {u"[::1]:8080", E::None, u"::1", 8080},
        {u"[fe80::1%eth0]:1", E::None, u"fe80::1%eth0", 1},
        {u"", E::Empty, u"", -1},
        {u":80", E::NoHost, u"", -1},
        {u"[]:80", E::NoHost, u"", -1},
        {u"[::1", E::NoCloseBracket, u"", -1},
        {u"[::1]x", E::AfterBracket, u"", -1},
        {u"[::1]]:80", E::AfterBracket, u"", -1},
        {u"::1", E::BareIPv6, u"", -1},
        {u"a:1:2", E::BareIPv6, u"", -1},
        {u"host:", E::None, u"host", -1},             // an empty port is no port
        {u"[::1]:", E::None, u"::1", -1},
        {u"host:65536", E::BadPort, u"", -1},
        {u"host:123456", E::BadPort, u"", -1},
        {u"host:000080", E::BadPort, u"", -1},        // five digits at most, leading zeros too
        {u"host:+80", E::BadPort, u"", -1},
        {u"host:-1", E::BadPort, u"", -1},
        {u"host: 80", E::BadPort, u"", -1},
        {u"host:8O", E::BadPort, u"", -1},
        {u"host:\u0668\u0660", E::BadPort, u"", -1}, // Arabic-Indic digits are no port
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const HostPort hp = parseHostPort(text);
        // The error is compared for each row, but host and port only after a successful parse, so
        // their contents after a failure are left open.
        EXPECT_EQ(hp.error, c.error) << text.toStdString();
        EXPECT_EQ(hp.ok(), c.error == E::None) << text.toStdString();
        if (hp.ok()) {
            EXPECT_EQ(hp.host, QString::fromUtf16(c.host)) << text.toStdString();
            EXPECT_EQ(hp.port, c.port) << text.toStdString();
        } else {
            EXPECT_FALSE(hostPortErrorText(hp.error).isEmpty()) << text.toStdString();
        }
    }
    EXPECT_TRUE(hostPortErrorText(E::None).isEmpty());
}
