// The REST layer's text parsers on their own: the Host allowlist and the URL's percent-encoding.
#include "server/rest/HostAllowlist.h"
#include "server/rest/JsonBodyReader.h"
#include "server/rest/UrlText.h"

#include <gtest/gtest.h>

using namespace vorn::rest;

TEST(HostAllowlist, HostNameOfAHostHeader)
{
    struct Case {
        const char* header;
        const char* name; // "" when malformed
    };
    const Case cases[] = {
        {"localhost", "localhost"},
        {"LocalHost:2002", "localhost"},
        {"  localhost:2002 ", "localhost"},
        {"example.com.", "example.com"},
        {"Example.COM.:80", "example.com"},
        {"127.0.0.1:2002", "127.0.0.1"},
        {"[::1]:2002", "::1"},
        {"[0:0:0:0:0:0:0:1]", "::1"},          // one form for one address
        {"[FE80::1%eth0]:80", "fe80::1"},      // the zone is no part of the name
        {"", ""},
        {":2002", ""},
        {".", ""},
        {"::1", ""},                           // an IPv6 address needs its brackets
        {"[::1", ""},
        {"[::1]2002", ""},
        {"localhost:", "localhost"},           // an empty port is allowed in a Host header
        {"localhost:http", ""},
        {"localhost:99999", ""},
        {"a:1:2", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostAllowlist::hostName(QString::fromLatin1(c.header)), QLatin1String(c.name)) << c.header;
}

TEST(HostAllowlist, AllowsItsNamesAndLoopbackOnly)
{
    HostAllowlist list;
    list.add(u"Server.Example.");
    list.add(u"[FE80::2]");
    list.add(u"10.0.0.5");
    list.add(u"  ");
    struct Case {
        const char* header;
        bool allowed;
    };
    const Case cases[] = {
        {"server.example", true},
        {"SERVER.EXAMPLE.:2002", true},
        {"10.0.0.5:2002", true},
        {"[fe80::2]", true},
        {"[fe80:0::2%eth1]:2002", true},
        {"127.0.0.1", true},                   // every loopback address is this machine
        {"127.255.0.9:80", true},
        {"[::1]:2002", true},
        {"localhost", false},                  // only when added (forServer adds it)
        {"evil.example", false},
        {"server.example.evil.example", false},
        {"10.0.0.6", false},
        {"fe80::2", false},
        {"[fe80::3]", false},                  // an IPv6 address is no loopback unless it is ::1
        {"[::2]:2002", false},
        {"server.example:x", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.allows(QString::fromLatin1(c.header)), c.allowed) << c.header;

    const HostAllowlist server = HostAllowlist::forServer(QStringLiteral("+"), {QStringLiteral("extra.example")});
    EXPECT_TRUE(server.allows(u"localhost:2002"));
    EXPECT_TRUE(server.allows(u"EXTRA.example"));
    EXPECT_FALSE(server.allows(u"+"));
    EXPECT_FALSE(server.allows(u"evil.example"));
}

TEST(UrlText, PercentDecoding)
{
    struct Case {
        const char* raw;
        bool plusIsBlank;
        const char16_t* text;
    };
    const Case cases[] = {
        {"plain", false, u"plain"},
        {"a%20b", false, u"a b"},
        {"a+b", false, u"a+b"},
        {"a+b", true, u"a b"},
        {"a%2Bb", true, u"a+b"},             // an encoded "+" stays a "+"
        {"%2F..%2f", false, u"/../"},
        {"%C3%A9t%C3%A9", false, u"\u00e9t\u00e9"},
        {"%E9t%E9", false, u"\u00e9t\u00e9"},   // bytes that are no UTF-8 read as Windows-1252
        {"%e2%82%ac", false, u"\u20ac"},
        {"%80", false, u"\u20ac"},
        {"%", false, u"%"},
        {"%4", false, u"%4"},
        {"100%", false, u"100%"},
        {"%zz%4g%%41", false, u"%zz%4g%A"},     // "%" without two hexadecimal digits stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentDecoded(QByteArrayView(c.raw), c.plusIsBlank), QString::fromUtf16(c.text)) << c.raw;
    EXPECT_EQ(percentDecoded("a%00b", false), QStringView(u"a\0b", 3).toString());
    // A view ends where it ends: a "%" near its end never reads the bytes that follow it.
    EXPECT_EQ(percentDecoded(QByteArrayView("a%41", 3), false), QStringLiteral("a%4"));
    EXPECT_EQ(percentDecoded(QByteArrayView("a%41", 2), false), QStringLiteral("a%"));
}

TEST(JsonBodyReader, AViewEndsWhereItEnds)
{
    QHash<QString, QJsonValue> members;
    EXPECT_TRUE(readJsonMembers(QByteArrayView("{\"a\":1} ", 7), {QStringLiteral("a")}, members));
    EXPECT_EQ(members.value(QStringLiteral("a")), QJsonValue(1));
}

TEST(UrlText, QueryParameters)
{
    const QHash<QString, QString> q = parseQuery("apath=%2Ftmp%2Fa+b&AMask=*.txt&amask=second&flag&&=empty&x=1=2&%C3%A9=%E9");
    EXPECT_EQ(q.value(QStringLiteral("apath")), QStringLiteral("/tmp/a b"));
    EXPECT_EQ(q.value(QStringLiteral("amask")), QStringLiteral("*.txt")); // the first of repeated names
    EXPECT_TRUE(q.contains(QStringLiteral("flag")));
    EXPECT_EQ(q.value(QStringLiteral("flag")), QString());
    EXPECT_EQ(q.value(QString()), QStringLiteral("empty"));
    EXPECT_EQ(q.value(QStringLiteral("x")), QStringLiteral("1=2"));
    EXPECT_EQ(q.value(QStringLiteral("\u00e9")), QStringLiteral("\u00e9"));
    EXPECT_EQ(q.size(), 6);
    EXPECT_TRUE(parseQuery(QByteArray()).isEmpty());
}
