// JSON items, the file saver with its INI files, and the delimited-text operations.

#include "FrontEndModel.h"
#include "FrontEndSupport.h"

#include "core/ExePath.h"
#include "persistence/IniFile.h"
#include "persistence/VornJson.h"
#include "persistence/tVornJItem.h"
#include "persistence/tVornJOps.h"
#include "persistence/tVornJSaverVCL.h"
#include "persistence/tVornStr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace vorn;
using namespace fetest;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so tests that
// expect no file ask QFileInfo::exists instead.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE can leave just such functions. Without the Text flag, the CR LF
// and LF in the test data stay as written.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives each test a fresh folder and a saver that works on the fixture's own item list. The saver
// points to the list without being its owner; as the last member it is destroyed first, so the
// list and the folder outlast it.
class ItemSaverTest : public LogCapture {
protected:
    void SetUp() override
    {
        vornJsonUnitStart();
        LogCapture::SetUp();
        ASSERT_TRUE(dir.isValid());
        saver.SetFolder(dir.path());
        // The list frees the items that item() creates with new, so the tests can drop the
        // pointers they get.
        items.setOwnsObjects(true);
        saver.setItems(&items);
    }

    // The new item also joins the list behind the saver, so SaveAllToFiles and SaveAllToSingleFile
    // will write it too. The returned pointer is borrowed from the list.
    tVornJItem* item(const QString& name, const QString& json)
    {
        auto* i = new tVornJItem;
        i->setName(name);
        i->setJson(json);
        items.add(i);
        return i;
    }

    QString at(const QString& name) const { return dir.path() + u'/' + name; }

    QTemporaryDir dir;
    TGenericObjectList items;
    tVornJSaverVCL saver;
};

// SetFolder creates missing levels: neither x nor x/y exists before the call.
TEST_F(ItemSaverTest, FolderIsMadeAndDefaultsToTheExecutables)
{
    tVornJSaverVCL fresh;
    EXPECT_EQ(fresh.folder(), exeDir());
    fresh.SetFolder(at(QStringLiteral("x/y")));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("x/y"))).isDir());
}

// The extension is added unless the name already contains it somewhere, ignoring case, so
// "Data.JSON.bak" is kept. Backslashes become slashes, and a folder argument replaces the saver's
// own. Names that would leave the folder give an empty result: "a/../../Data" steps into a, back
// out, and then one level above.
TEST_F(ItemSaverTest, FileNamesUnderTheFolder)
{
    struct Case {
        QString name, ext, folder, expected;
    };
    const QString f = dir.path();
    const Case cases[] = {
        {"Data", ".json", "", f + "/Data.json"},
        {"Data.Json", ".json", "", f + "/Data.Json"},
        {"Data.JSON.bak", ".json", "", f + "/Data.JSON.bak"},
        {"", ".json", "", f + "/.json"},
        {"Data", "", "", f + "/Data"},
        {"sub\\Data", ".ini", "", f + "/sub/Data.ini"},
        {"Data", ".json", "/other/place/", "/other/place/Data.json"},
        {"../Data", ".json", "", ""},
        {"/etc/Data", ".json", "", ""},
        {"a/../../Data", ".json", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(saver.GetFN(c.name, c.ext, c.folder), c.expected) << c.name.toStdString();
    // A refused name is also logged, which is how a user can tell it from other failures.
    logged();
    saver.GetFN(QStringLiteral("../x"), QString(), QString());
    EXPECT_FALSE(logged().filter(QStringLiteral("tVornJSaverVCL.GetFN = ")).isEmpty());
}

// A full path has its parent folders created at once, while a relative one is merely placed under
// the saver's folder and creates nothing. A name without an extension gets .json even when .ini is
// passed as the second argument; one that has an extension, such as Item.txt, keeps it.
TEST_F(ItemSaverTest, ExplicitPaths)
{
    const QString rooted = at(QStringLiteral("deep/er/Item"));
    EXPECT_EQ(saver.CheckPath(rooted, QStringLiteral(".ini")), rooted + QStringLiteral(".json"));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("deep/er"))).isDir());
    EXPECT_EQ(saver.CheckPath(QStringLiteral("rel/Item"), QString()), at(QStringLiteral("rel/Item.json")));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("rel"))));
    EXPECT_EQ(saver.CheckPath(QStringLiteral("Item.txt"), QString()), at(QStringLiteral("Item.txt")));
}

// An empty path falls back to the item's name. The answer 0 does not prove that a file was
// written: an unsupported extension such as .txt gives 0 and no file, and a failed INI write also
// gives 0 with just a log line. Failed JSON writes give -1. Missing folders are not created on
// this way.
TEST_F(ItemSaverTest, SavingOneItem)
{
    struct Case {
        QString afn;    // path handed to the saver
        QString file;   // file that must exist afterwards, "" for none
        int answer;
        QString report; // a line that must be logged, "" for none
    };
    const Case cases[] = {
        {"", "Item.json", 0, ""},
        {"Data", "Data.json", 0, ""},
        {"Data.Json", "Data.Json", 0, ""},
        {"notes.txt", "", 0, ""},
        {"missing/Data.json", "", -1, "tVornJSaverVCL.SaveItemToFile = "},
        {"missing/Data.ini", "", 0, "INI = "},
        {"../Escaped.json", "", -1, "tVornJSaverVCL.SaveItemToFile = "},
    };
    tVornJItem* it = item(QStringLiteral("Item"), QStringLiteral(R"({"$type":"X","a":1})"));
    for (const Case& c : cases) {
        // Drains older records so that a report found below belongs to this case.
        logged();
        EXPECT_EQ(saver.SaveItemToFile(it, c.afn, QStringLiteral("ignored")), c.answer) << c.afn.toStdString();
        const QStringList lines = logged();
        if (!c.file.isEmpty()) {
            EXPECT_EQ(fileBytes(at(c.file)), QByteArray(R"({"$type":"X","a":1})")) << c.afn.toStdString();
        }
        if (!c.report.isEmpty()) {
            EXPECT_FALSE(lines.filter(c.report).isEmpty()) << c.afn.toStdString() << lines.join(u'\n').toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("notes.txt"))));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("missing"))));
    // The path "../Escaped.json" would land beside the temporary folder, so the parent folder is
    // searched for it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).dir().filePath(QStringLiteral("Escaped.json"))));

    // An item without a name goes to the file named by the extension alone.
    EXPECT_EQ(saver.SaveItemToFile(item(QString(), QStringLiteral("{}")), QString(), QString()), 0);
    EXPECT_EQ(fileBytes(at(QStringLiteral(".json"))), QByteArray("{}"));
}

// With one file per item, the item's name becomes a file name, and "../Out" is therefore refused.
// In a single INI file the name is just a section header, so the same item is stored there.
TEST_F(ItemSaverTest, SavingAllItems)
{
    item(QStringLiteral("A"), QStringLiteral("{\"v\":1}"));
    item(QStringLiteral("B"), QStringLiteral("{\"v\":2}"));
    item(QStringLiteral("../Out"), QStringLiteral("{\"v\":3}"));
    saver.SaveAllToFiles();
    EXPECT_EQ(fileBytes(at(QStringLiteral("A.json"))), QByteArray("{\"v\":1}"));
    EXPECT_EQ(fileBytes(at(QStringLiteral("B.json"))), QByteArray("{\"v\":2}"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).dir().filePath(QStringLiteral("Out.json"))));

    // Added after the separate files were checked. Its section matches the existing "A" without
    // regard to case, so the header keeps its spelling while the value becomes that of the later
    // item, {"v":4}.
    item(QStringLiteral("a"), QStringLiteral("{\"v\":4}")); // same section as "A"
    saver.SaveAllToSingleFile(at(QStringLiteral("all.ini")));
    const IniFile ini(at(QStringLiteral("all.ini")));
    EXPECT_EQ(ini.sectionNames(), QStringList({"A", "B", "../Out"}));
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("json")), QStringLiteral("{\"v\":4}"));
    // A .json file holds one text, so after the run it contains that of the last item in the list.
    saver.SaveAllToSingleFile(at(QStringLiteral("all.json")));
    EXPECT_EQ(fileBytes(at(QStringLiteral("all.json"))), QByteArray("{\"v\":4}"));
}

// Writing "first" finds [FIRST] and its JSON key despite the different case, keeps both spellings
// and replaces the value alone. The comment, the trailing space after "value", the blank line and
// the extra key must survive byte for byte. The value of 3000 characters shows that long texts are
// neither cut on writing nor on reading.
TEST_F(ItemSaverTest, IniWritesChangeOnlyTheirOwnLine)
{
    const QString path = at(QStringLiteral("items.ini"));
    const QByteArray before = "; kept comment\r\n[Other]\r\nkey = value \r\n\r\n[FIRST]\r\nJSON=old\r\nextra=1\r\n";
    writeBytes(path, before);
    tVornJItem* first = item(QStringLiteral("first"), QString(3000, u'x'));
    tVornJItem* added = item(QStringLiteral("Added"), QStringLiteral("{}"));
    EXPECT_TRUE(saver.INIWriteItem(path, first));
    EXPECT_TRUE(saver.INIWriteItem(path, added));
    const QByteArray expected = "; kept comment\r\n[Other]\r\nkey = value \r\n\r\n[FIRST]\r\nJSON=" + QByteArray(3000, 'x')
        + "\r\nextra=1\r\n[Added]\r\njson={}\r\n";
    EXPECT_EQ(fileBytes(path), expected);
    EXPECT_EQ(saver.INIGetNames(path), QStringList({"Other", "FIRST", "Added"}));
    EXPECT_EQ(saver.INIReadJson(path, QStringLiteral("First")), QString(3000, u'x'));
    // A section without a json key, a section that does not exist and a missing file all read as
    // an empty string, so a caller cannot tell them apart by the result.
    EXPECT_EQ(saver.INIReadJson(path, QStringLiteral("other")), QString());
    EXPECT_EQ(saver.INIReadJson(path, QStringLiteral("nowhere")), QString());
    EXPECT_EQ(saver.INIReadJson(at(QStringLiteral("none.ini")), QStringLiteral("first")), QString());
    EXPECT_TRUE(saver.INIGetNames(at(QStringLiteral("none.ini"))).isEmpty());

    // A file with bare line feeds keeps them; a new file gets CR LF.
    const QString lf = at(QStringLiteral("lf.ini"));
    // The last line has no line break, so one must be added before the new header; otherwise
    // "[Added]" would be glued to "json=1".
    writeBytes(lf, "[a]\njson=1");
    EXPECT_TRUE(saver.INIWriteItem(lf, added));
    EXPECT_EQ(fileBytes(lf), QByteArray("[a]\njson=1\n[Added]\njson={}\n"));
    EXPECT_TRUE(saver.INIWriteItem(at(QStringLiteral("new.ini")), added));
    EXPECT_EQ(fileBytes(at(QStringLiteral("new.ini"))), QByteArray("[Added]\r\njson={}\r\n"));
}

// A closing bracket or a line break in a name would end the header too early. The saver answers
// false and logs the reason instead of letting an exception through.
TEST_F(ItemSaverTest, IniRefusesNamesAndValuesItCouldNotReadBack)
{
    const QString path = at(QStringLiteral("items.ini"));
    writeBytes(path, "[A]\njson=1\n");
    const QString names[] = {"x]y", "x\ry", "x\ny"};
    for (const QString& name : names) {
        logged();
        EXPECT_FALSE(saver.INIWriteItem(path, item(name, QStringLiteral("{}"))));
        EXPECT_FALSE(logged().filter(QStringLiteral("INI = ")).isEmpty());
    }
    // A value takes up one line in an INI file, so JSON text that spans lines cannot be stored;
    // indented text as made by GetNiceJson would be refused in the same way.
    EXPECT_FALSE(saver.INIWriteItem(path, item(QStringLiteral("B"), QStringLiteral("{\n}"))));
    // None of the refused writes may have touched the file.
    EXPECT_EQ(fileBytes(path), QByteArray("[A]\njson=1\n"));
    EXPECT_FALSE(saver.INIWriteItem(at(QStringLiteral("no/such/dir.ini")), item(QStringLiteral("A"), "{}")));
}

// The bytes EF BB BF are the UTF-8 byte order mark, which must not end up in the text, and C3 A9
// must be decoded to one character. A path without an extension is looked up as .json. A missing
// file, an unknown section and an unsupported extension give an empty string, and the "Loaded
// Item" line is logged even then.
TEST_F(ItemSaverTest, LoadingItems)
{
    writeBytes(at(QStringLiteral("one.json")), "\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}");
    writeBytes(at(QStringLiteral("many.ini")), "[x]\njson={\"a\":1}\n");
    struct Case {
        QString afn, aname, answer;
    };
    const Case cases[] = {
        {"one.json", "", "{\"a\":\"\u00E9\"}"},
        {"one", "", "{\"a\":\"\u00E9\"}"},
        {"absent.json", "", ""},
        {"many.ini", "X", "{\"a\":1}"},
        {"many.ini", "y", ""},
        {"other.txt", "", ""},
    };
    for (const Case& c : cases) {
        logged();
        EXPECT_EQ(saver.LoadItemFromFile(c.afn, c.aname), c.answer) << c.afn.toStdString();
        EXPECT_FALSE(logged().filter(QStringLiteral("Loaded Item ")).isEmpty()) << c.afn.toStdString();
    }
    // An INI file needs a section name to read from. Without one the load stops early: an error is
    // logged and the "Loaded Item" line does not appear.
    logged();
    EXPECT_EQ(saver.LoadItemFromFile(QStringLiteral("many.ini"), QString()), QString());
    const QStringList lines = logged();
    EXPECT_TRUE(lines.contains(QStringLiteral("Cannot load from an INI file without specified name for object@3")));
    EXPECT_TRUE(lines.filter(QStringLiteral("Loaded Item ")).isEmpty());
}

// The meta text is the item written as JSON itself: its name, class and owner data, but not the
// JSON it carries. LoadMeta answers the number of items it added, or -1 when the file does not
// exist.
TEST_F(ItemSaverTest, MetaOfItems)
{
    TSample sample;
    tVornJOps ops(&sample);
    tVornJItem* saved = ops.json(nullptr, QStringLiteral("first"));
    const QString meta = saved->GetMetaJson();
    EXPECT_EQ(meta, QStringLiteral(
        R"({"$type":"tVornJItem","classname":"TSample","IsComp":false,"name":"first","ownerName":"","ParentName":""})"));

    EXPECT_EQ(saver.LoadMeta(at(QStringLiteral("none.ini"))), -1);

    // Sections this saver wrote carry no meta: each is reported and left out.
    const QString written = at(QStringLiteral("written.ini"));
    item(QStringLiteral("S1"), QStringLiteral("{}"));
    item(QStringLiteral("S2"), QStringLiteral("{}"));
    saver.SaveAllToSingleFile(written);
    // The count before loading, 2 here for S1 and S2. Loaded items are appended, so they are found
    // at held and held + 1 further down.
    const int held = items.count();
    logged();
    EXPECT_EQ(saver.LoadMeta(written), 0);
    EXPECT_EQ(items.count(), held);
    const QStringList lines = logged();
    EXPECT_FALSE(lines.filter(QStringLiteral("LoadItems S1 = ")).isEmpty()) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(lines.filter(QStringLiteral("LoadItems S2 = ")).isEmpty());

    const QString withMeta = at(QStringLiteral("meta.ini"));
    // Section [a] yields an item called "first" because the name comes from the meta text and not
    // from the header. The meta in [b] leaves out most keys, so those properties keep their
    // defaults, such as IsComp being false.
    writeBytes(withMeta, "[a]\nmeta=" + meta.toUtf8() + "\n[b]\nmeta={\"$type\":\"tVornJItem\",\"name\":\"bee\"}\n");
    EXPECT_EQ(saver.LoadMeta(withMeta), 2);
    ASSERT_EQ(items.count(), held + 2);
    auto* a = static_cast<tVornJItem*>(items.at(held));
    EXPECT_EQ(a->name(), QStringLiteral("first"));
    EXPECT_EQ(a->classname(), QStringLiteral("TSample"));
    EXPECT_EQ(static_cast<tVornJItem*>(items.at(held + 1))->name(), QStringLiteral("bee"));
    EXPECT_FALSE(static_cast<tVornJItem*>(items.at(held + 1))->IsComp());
}

// The output uses CR LF and four spaces per level, with no break at the end. Text whose root is
// not an object, or that does not parse, gives an empty string.
TEST_F(ItemSaverTest, NiceJson)
{
    tVornJItem i;
    i.setJson(QStringLiteral(R"({"$type":"X","a":{"b":[1,2]}})"));
    EXPECT_EQ(i.GetNiceJson(), QStringLiteral("{\r\n    \"$type\": \"X\",\r\n    \"a\": {\r\n        \"b\": [\r\n"
                                              "            1,\r\n            2\r\n        ]\r\n    }\r\n}"));
    i.setJson(QStringLiteral("[1]"));
    EXPECT_EQ(i.GetNiceJson(), QString());
    i.setJson(QStringLiteral("{\"a\":"));
    EXPECT_EQ(i.GetNiceJson(), QString());
}

// The operations object hands out one saver on repeated calls, and that saver works on the
// operations object's own items. A null object argument stands for the object given to the
// constructor. Count is set to 0 between saving and loading, so the 12 afterwards must come from
// the file.
TEST_F(ItemSaverTest, OperationsObjectSavesAndLoadsThroughItsSaver)
{
    TSample sample;
    sample.Count = 12;
    tVornJOps ops(&sample);
    auto* fileSaver = qobject_cast<tVornJSaverVCL*>(ops.GetSaver());
    ASSERT_TRUE(fileSaver);
    EXPECT_EQ(ops.GetSaver(), fileSaver);
    EXPECT_EQ(fileSaver->items(), ops.Items());
    fileSaver->SetFolder(dir.path());
    EXPECT_EQ(ops.SaveObject(nullptr, QStringLiteral("sample.ini"), QStringLiteral("S")), QString());
    sample.Count = 0;
    EXPECT_EQ(ops.LoadObject(nullptr, QStringLiteral("sample.ini"), QStringLiteral("S")),
        QStringLiteral(R"({"$type":"TSample","a":{"$type":"TPart","b":0,"c":""},"Count":12,"Name":"","Ratio":0})"));
    EXPECT_EQ(sample.Count, 12);
    EXPECT_EQ(ops.LoadObject(nullptr, QStringLiteral("sample.ini"), QStringLiteral("nothing")), QString());

    // The item "S" still carries the text with 12, so finding 5 in S.json shows that SaveAll
    // writes the object's current values and not the stored text.
    sample.Count = 5;
    ops.SaveAll(QString());
    EXPECT_TRUE(fileBytes(at(QStringLiteral("S.json"))).contains("\"Count\":5"));
}

// ---- delimited text

TEST(DelimitedTextTest, SplitAndJoin)
{
    struct Case {
        QString text;
        QChar delim;
        QStringList items;
        QString joined;
    };
    // The NUL case passes the length 7, because fromUtf16 without a length would stop at the NUL
    // and sep would not get to see it.
    const Case cases[] = {
        {"a.b.c", u'.', {"a", "b", "c"}, "a.b.c"},
        {"  a b.c", u'.', {"a", "b", "c"}, "a.b.c"},
        {"\"a b\".c", u'.', {"a b", "c"}, "\"a b\".c"},
        {"\"say \"\"hi\"\"\",x", u',', {"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x"},
        {"a.", u'.', {"a", ""}, "a."},
        {"", u'.', {}, ""},
        {"\"\"", u'.', {""}, "\"\""},
        {"a;b", u';', {"a", "b"}, "a;b"},
        {"\"a.b\".c", u'.', {"a.b", "c"}, "\"a.b\".c"},
        {"\"open.c", u'.', {"open.c"}, "\"open.c\""}, // an open quote runs to the end
        {QString::fromUtf16(u"a.b\0c.d", 7), u'.', {"a", "b"}, "a.b"}, // a NUL ends the text
        {"\t", u'.', {}, ""},
    };
    for (const Case& c : cases) {
        // sep returns a new list that the caller has to delete.
        std::unique_ptr<TDelimitedStringList> list(tVornStr::sep(c.text, c.delim));
        EXPECT_EQ(list->items(), c.items) << c.text.toStdString();
        EXPECT_EQ(list->delimitedText(), c.joined) << c.text.toStdString();
    }
}

// Removes one segment and joins the rest; -1 stands for the last one. With "a.b.c", index 1 leaves
// a.c, and both 2 and -1 leave a.b. Segments that needed quotes keep them.
TEST(DelimitedTextTest, Chop)
{
    struct Case {
        QString text;
        int index;
        QString answer;
    };
    const Case cases[] = {
        {"a.b.c", -1, "a.b"},
        {"a.b.c", 0, "b.c"},
        {"a.b.c", 1, "a.c"},
        {"a", -1, ""},
        {"\"x y\".z", -1, "\"x y\""},
        {"a.b.c", 2, "a.b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tVornStr::chop(c.text, u'.', c.index), c.answer) << c.text.toStdString() << " " << c.index;
    // An empty text has no segment, so even -1 is out of range. "a.b" accepts 0, 1 and -1, and any
    // other index throws.
    EXPECT_THROW(tVornStr::chop(QString(), u'.', -1), Exception);
    EXPECT_THROW(tVornStr::chop(QStringLiteral("a.b"), u'.', 2), Exception);
    EXPECT_THROW(tVornStr::chop(QStringLiteral("a.b"), u'.', -2), Exception);
}

TEST(DelimitedTextTest, Spider)
{
    struct Case {
        QStringList paths;
        QStringList parents;
    };
    const Case cases[] = {
        {{"root.a.b"}, {"root.a", "root"}},
        {{"root.a.b.c"}, {"root.a.b", "root.a", "root"}},
        {{"root.a.b", "root.c"}, {"root.a", "root", "root"}},
        {{"root"}, {}},
        {{}, {}},
        {{"a.", "\".\""}, {"a", ""}},
        // A segment with a double quote is quoted, the quote doubled, and the loop goes on.
        {{"root.x\"y.z"}, {"root.\"x\"\"y\"", "root"}},
        {{"root.\"a.b\".c"}, {"root.\"a.b\"", "root"}},
    };
    for (const Case& c : cases) {
        TDelimitedStringList list;
        list.setDelimiter(u'.');
        list.setItems(c.paths);
        // The result is a new list owned by the caller; the list of paths stays with the test.
        std::unique_ptr<TDelimitedStringList> parents(tVornStr::Spider(&list));
        EXPECT_EQ(parents->items(), c.parents) << c.paths.join(u' ').toStdString();
    }
}

} // namespace
