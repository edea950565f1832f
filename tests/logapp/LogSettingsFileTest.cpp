// The logging settings file: loading, its failures and saving.

#include "WireLogCapture.h"

#include "core/ExePath.h"
#include "logging/LogTest.h"
#include "logapp/LogSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// The tests use the real place beside the executable. The folder is removed before each test as
// well as after it, so a file left by an aborted run is not loaded. As they share that folder,
// these tests must not run at the same time.
class LogSettingsFile : public ::testing::Test {
protected:
    void SetUp() override { QDir(folder()).removeRecursively(); }
    void TearDown() override { QDir(folder()).removeRecursively(); }

    static QString folder() { return joinPath(exeDir(), "ostel"); }
    static void writeFile(const QByteArray& bytes)
    {
        QDir().mkpath(folder());
        QFile f(joinPath(folder(), "ostel.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file reads as empty, so a comparison fails on the content and needs no check of
    // its own.
    static QByteArray readFile()
    {
        QFile f(joinPath(folder(), "ostel.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(LogSettingsFile, PathsBesideTheExecutable)
{
    tLogCFG cfg;
    EXPECT_EQ(cfg.folder(), folder());
    EXPECT_EQ(cfg.fn(), joinPath(folder(), "ostel.json"));
    // Without a file: the folder is made, nothing is loaded, every class logs.
    EXPECT_FALSE(loadLogSettings(&cfg));
    EXPECT_TRUE(QDir(folder()).exists());
    EXPECT_FALSE(cfg.loaded());
    // The caller owns the record that GetClass hands out. It is declared after cfg and so is freed
    // before it.
    std::unique_ptr<tLogClassCFG> any(cfg.GetClass("TAny"));
    EXPECT_TRUE(any->enable());
}

struct LoadCase {
    const char* name;
    QByteArray file;
    bool result;
    QStringList switches; // "class=enable/AutoCreated" of the table, in order
};

TEST_F(LogSettingsFile, Load)
{
    // When the text is damaged or a value has the wrong type, the table stays untouched and TKeep
    // survives. Otherwise the table is replaced by what the file lists, and TKeep is gone even if
    // a bad entry makes the result false. Of two entries for one class the first one counts.
    // AutoCreated is not taken over from the file: true in the first case reads as 0.
    const LoadCase cases[] = {
        {"one entry off", R"({"classes":[{"enable":false,"OwnerClass":"TFoo","AutoCreated":true}]})", true,
         {"TFoo=0/0"}},
        {"letter case", R"({"classes":[{"enable":false,"OwnerClass":"tfoo"}]})", true, {"tfoo=0/0"}},
        {"duplicates", R"({"classes":[{"enable":false,"OwnerClass":"TA"},{"enable":true,"OwnerClass":"TA"}]})",
         false, {"TA=0/0"}},
        {"wrong case of classes", R"({"Classes":[{"enable":false,"OwnerClass":"TFoo"}]})", true, {}},
        {"damaged", R"({"server":"x","classes":[{"enable":fal)", false, {"TKeep=1/1"}},
        {"not fitting", R"({"port":"many"})", false, {"TKeep=1/1"}},
        {"entries not objects", R"({"classes":[1,"x",null]})", false, {}},
        {"an entry not an object", R"({"classes":[{"enable":false,"OwnerClass":"TA"},7]})", false, {"TA=0/0"}},
        {"empty", "", true, {}},
    };
    for (const auto& c : cases) {
        writeFile(c.file);
        tLogCFG cfg;
        tLogClassCFG* keep = cfg.GetClass("TKeep"); // a switch made before loading
        EXPECT_EQ(loadLogSettings(&cfg), c.result) << c.name;
        EXPECT_EQ(cfg.loaded(), c.result) << c.name;
        QStringList switches;
        for (tLogClassCFG* r : cfg.classes())
            switches << QStringLiteral("%1=%2/%3").arg(r->OwnerClass()).arg(int(r->enable())).arg(int(r->AutoCreated()));
        EXPECT_EQ(switches, c.switches) << c.name;
        if (QByteArray(c.name) == "damaged") {
            EXPECT_EQ(cfg.server(), ""); // the defaults stay
            EXPECT_EQ(cfg.port(), 0);
        }
        // Freed only after the last walk through the table, which still lists this record in the
        // cases where loading left the table alone.
        delete keep;
    }
}

// A failed load reports nothing of its own; the serializer reports what it names.
TEST_F(LogSettingsFile, FailuresReportOnlyTheSerializers)
{
    // Has to exist before the first load, so that the records of both failures are caught.
    test::WireLogCapture log;
    tLogCFG cfg;
    writeFile("{\"classes\":[");
    EXPECT_FALSE(loadLogSettings(&cfg));
    writeFile(R"({"classes":[1,"x",null]})");
    tLogCFG other;
    EXPECT_FALSE(loadLogSettings(&other));
    EXPECT_FALSE(other.loaded());
    writeFile("");
    // The same object may load again after a failure, and an empty file counts as a success.
    EXPECT_TRUE(loadLogSettings(&cfg));
    const QStringList records = log.records();
    // Records start with the class that logged them, so the pattern finds whatever the settings
    // class itself would have said.
    EXPECT_TRUE(records.filter(QRegularExpression("^tLogCFG\\|")).isEmpty()) << records.join('\n').toStdString();
    EXPECT_TRUE(records.contains("TJSerial|Could not load = " + cfg.fn())) << records.join('\n').toStdString();
}

TEST_F(LogSettingsFile, SaveWritesOneLineWithTheTable)
{
    writeFile(R"({"port":7,"classes":[{"enable":false,"OwnerClass":"TListed"}]})");
    tLogCFG cfg;
    ASSERT_TRUE(loadLogSettings(&cfg));
    // Asking for a class that the file does not list adds an enabled, auto-created entry at the
    // end. The order of these two calls is therefore the order in the saved text.
    tLogClassCFG* a = cfg.GetClass("TNewA");
    tLogClassCFG* b = cfg.GetClass("TNewB");
    ASSERT_TRUE(saveLogSettings(&cfg));
    // The bytes are compared as they are, which fixes the order of the members, the absence of
    // line breaks and the trailing loaded flag.
    EXPECT_EQ(readFile(),
              R"({"server":"","profile":"","Enabled":false,"WatchesEnabled":false,"port":7,"classes":[)"
              R"({"enable":false,"OwnerClass":"TListed","OwnerClassLC":"tlisted","AutoCreated":false},)"
              R"({"enable":true,"OwnerClass":"TNewA","OwnerClassLC":"tnewa","AutoCreated":true},)"
              R"({"enable":true,"OwnerClass":"TNewB","OwnerClassLC":"tnewb","AutoCreated":true}],"loaded":true})");
    // Saved and read again: the same switches, none auto-created.
    tLogCFG again;
    ASSERT_TRUE(loadLogSettings(&again));
    EXPECT_EQ(again.classes().size(), 3);
    // The file says true for this entry, but loading resets the mark: a switch read from the file
    // counts as listed.
    EXPECT_FALSE(again.findClass("TNewA")->AutoCreated());
    delete a;
    delete b;
}

} // namespace
