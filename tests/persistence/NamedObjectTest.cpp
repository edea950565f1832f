// Named objects: TAO, the list AO, taObjectList and GetGenericListType.

#include "FrontEndModel.h"
#include "FrontEndSupport.h"

#include "core/ClassRegistry.h"
#include "core/ExePath.h"
#include "persistence/VornJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <thread>
#include <vector>

using namespace vorn;
using namespace fetest;

namespace {

// Fixture for tests that write below the executable's CFG folder. The tests use logged() from the
// base to look at what was reported, and list the files they make in written so that TearDown can
// delete them.
class NamedObjectTest : public LogCapture {
protected:
    void SetUp() override
    {
        vornJsonUnitStart();
        LogCapture::SetUp();
        cfg = joinPath(exeDir(), QStringLiteral("CFG"));
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so no saved file is left to be loaded by a later run.
        for (const QString& f : written)
            QFile::remove(f);
        LogCapture::TearDown();
    }

    QString cfg;
    // Full paths to delete. Tests add a path before they save to it, so that a failure in between
    // still cleans up.
    QStringList written;
};

TEST_F(NamedObjectTest, NewObjectNameInfoAndFile)
{
    // Without this the check below that no folder exists yet could fail on a folder left by an
    // earlier run. It shows that reading the name and info touches no disk, while getfn() makes
    // the folder.
    QDir(cfg).removeRecursively();
    std::unique_ptr<TAO> o(create<TAO>());
    EXPECT_EQ(o->GetAOName(), QStringLiteral("(TAO)"));
    EXPECT_EQ(o->property("AOName").toString(), QStringLiteral("(TAO)"));
    EXPECT_EQ(o->GetInfo(), QStringLiteral("()"));
    EXPECT_EQ(o->property("info").toString(), QStringLiteral("()"));
    EXPECT_FALSE(QFileInfo(cfg).isDir());
    EXPECT_EQ(o->getfn(), cfg + QStringLiteral("/(TAO).json"));
    EXPECT_TRUE(QFileInfo(cfg).isDir());
    // The REST answers read the raw fields.
    EXPECT_EQ(o->property("fAOName").toString(), QString());
    // Still empty after the getters answered "()" and a path: the defaults are worked out on each
    // call and are not stored in the fields.
    EXPECT_EQ(o->property("Finfo").toString(), QString());
    EXPECT_EQ(o->property("Ffn").toString(), QString());

    o->setAOName(QStringLiteral("Settings"));
    EXPECT_EQ(o->getfn(), cfg + QStringLiteral("/Settings.json"));
    // A file name set by hand comes back as it is, with mixed slashes and its own extension;
    // neither the CFG folder nor ".json" is added.
    o->setfn(QStringLiteral("some/where\\else.txt"));
    EXPECT_EQ(o->getfn(), QStringLiteral("some/where\\else.txt"));
    o->setInfo(QStringLiteral("i"));
    EXPECT_EQ(o->GetInfo(), QStringLiteral("i"));
}

TEST_F(NamedObjectTest, PublishedPropertiesAreWhatItsJsonCarries)
{
    std::unique_ptr<TSetting> s(create<TSetting>());
    s->setAOName(QStringLiteral("n"));
    s->setAOIcon(QStringLiteral("icon"));
    // The keys stand in alphabetical order without regard to case, which puts info between Colour
    // and Level. The raw fields and the file name are not among them.
    EXPECT_EQ(vornj(s.get()),
        QStringLiteral(R"j({"$type":"TSetting","AOIcon":"icon","AOName":"n","Colour":"","info":"()","Level":0})j"));
    EXPECT_EQ(s->afterCreateCalls, 1);
}

TEST_F(NamedObjectTest, SaveThenLoadRestoresTheSavedValues)
{
    std::unique_ptr<TSetting> s(create<TSetting>());
    s->setAOName(QStringLiteral("NamedObjectTest.Save"));
    s->Level = 4;
    s->Colour = QStringLiteral("gr\u00FCn");
    const QString fn = s->getfn();
    written << fn;
    QFile::remove(fn);
    // The result is dropped on purpose: it clears what was logged so far, so that the next
    // logged() holds only the lines of this Load().
    logged();
    EXPECT_FALSE(s->Load()); // no file yet: nothing wrong, nothing reported
    EXPECT_EQ(s->Level, 4);
    const QStringList quiet = logged();
    // Reported failures show up as lines with "@3", as the tests for unreadable and unwritable
    // paths expect, so none may appear here.
    EXPECT_TRUE(quiet.filter(QStringLiteral("@3")).isEmpty()) << quiet.join(u'\n').toStdString();
    ASSERT_TRUE(s->Save());
    QFile file(fn);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(R"("Colour":"gr\u00FCn")"));
    // Both values are changed in memory first; otherwise the checks after Load() would pass even
    // if it read nothing.
    s->Level = 9;
    s->Colour.clear();
    EXPECT_TRUE(s->Load());
    EXPECT_EQ(s->Level, 4);
    EXPECT_EQ(s->Colour, QStringLiteral("gr\u00FCn"));
}

TEST_F(NamedObjectTest, FilesWithByteOrderMarksAndUnreadableTexts)
{
    std::unique_ptr<TSetting> s(create<TSetting>());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QByteArray bytes;
        int level;
        bool answer;
    };
    // The cases run in order on one object, so the last one expects the 7 left by the third. The
    // UTF-16 text needs its length spelled out because of its null bytes: a 2-byte mark and 11
    // characters of 2 bytes make 24. In it, \0006 is a null byte followed by the digit 6, as an
    // octal escape ends after three digits.
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"Level\":5}", 5, true},
        {QByteArray("\xFF\xFE{\0\"\0L\0e\0v\0e\0l\0\"\0:\0006\0}\0", 24), 6, true},
        {"{\"Level\":7,\"Colour\":\"\xE9\"}", 7, true},
        {"not json at all", 7, true}, // the front end reports it; the object keeps what it had
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("s.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        s->setfn(path);
        EXPECT_EQ(s->Load(), c.answer);
        EXPECT_EQ(s->Level, c.level);
    }
    // Comes from the third case, where the single byte E9 is not valid UTF-8 and is read as one
    // character. The text that is no JSON afterwards did not clear it.
    EXPECT_EQ(s->Colour, QStringLiteral("\u00E9"));

    // A path that names a folder cannot be read: reported, and the answer is False.
    s->setfn(dir.path());
    logged();
    EXPECT_FALSE(s->Load());
    const QStringList lines = logged();
    EXPECT_FALSE(lines.filter(QStringLiteral("@3")).isEmpty()) << lines.join(u'\n').toStdString();
}

TEST_F(NamedObjectTest, SaveIntoAFolderThatCannotBeMadeFails)
{
    QTemporaryDir dir;
    std::unique_ptr<TSetting> s(create<TSetting>());
    // Neither "missing" nor "missing/sub" exists. Save() does not make the folders of a file name
    // set by hand, and it answers False instead of throwing.
    s->setfn(dir.filePath(QStringLiteral("missing/sub/s.json")));
    logged();
    EXPECT_FALSE(s->Save());
    EXPECT_FALSE(QFileInfo::exists(s->getfn()));
    const QStringList lines = logged();
    EXPECT_FALSE(lines.filter(QStringLiteral("@3")).isEmpty()) << lines.join(u'\n').toStdString();
}

TEST_F(NamedObjectTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    // Relative climbs, absolute paths and both kinds of slash. "sub/../../escaped" goes one folder
    // down and two up, so it ends one above CFG although it does not begin with "..".
    const QString names[] = {
        "../escaped", "sub/../../escaped", "/tmp/escaped", "\\tmp\\escaped", "..\\escaped",
    };
    for (const QString& name : names) {
        std::unique_ptr<TSetting> s(create<TSetting>());
        s->setAOName(name);
        // Emptied for each name, so that the "TAO.getfn = " line found below was logged for this
        // name and not for the one before.
        logged();
        EXPECT_EQ(s->getfn(), QString()) << name.toStdString();
        EXPECT_FALSE(s->Save()) << name.toStdString();
        EXPECT_FALSE(s->Load()) << name.toStdString();
        EXPECT_FALSE(logged().filter(QStringLiteral("TAO.getfn = ")).isEmpty()) << name.toStdString();
    }
    // "../escaped" seen from CFG would land here, beside the executable.
    EXPECT_FALSE(QFileInfo::exists(joinPath(exeDir(), QStringLiteral("escaped.json"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escaped.json")));

    // Names that stay below the folder are fine.
    std::unique_ptr<TSetting> s(create<TSetting>());
    s->setAOName(QStringLiteral("./NamedObjectTest.Inside"));
    EXPECT_EQ(s->getfn(), cfg + QStringLiteral("/./NamedObjectTest.Inside.json"));
    // The leading "./" in getfn() names the same file, so the path for the cleanup can do without
    // it.
    written << cfg + QStringLiteral("/NamedObjectTest.Inside.json");
    EXPECT_TRUE(s->Save());
}

TEST_F(NamedObjectTest, ConstructionRegistersTheClassChainAndEntersAO)
{
    // AO is shared by the whole process and may already hold objects, so the counts in these tests
    // are compared with a starting value.
    const int before = AO()->count();
    std::unique_ptr<TRecord> r(create<TRecord>());
    ClassRegistry& registry = ClassRegistry::instance();
    EXPECT_EQ(registry.findClass(u"TRecord"), &TRecord::staticMetaObject);
    EXPECT_EQ(registry.findClass(u"TAO"), &TAO::staticMetaObject);
    EXPECT_EQ(registry.findClass(u"TPersistent"), &TPersistent::staticMetaObject);
    EXPECT_EQ(AO()->count(), before + 1);
    EXPECT_TRUE(AO()->contains(r.get()));
    EXPECT_EQ(AO()->items().last(), r.get());
    // The registry makes named objects the same way.
    std::unique_ptr<QObject> made(registry.createObject(u"TRecord"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(AO()->contains(static_cast<TAO*>(made.get())));
    made.reset();
    // Kept only to compare addresses after the object is gone; it must not be dereferenced.
    TAO* raw = r.get();
    r.reset();
    EXPECT_EQ(AO()->count(), before);
    EXPECT_FALSE(AO()->items().contains(raw));

    // Taken out by hand before it is freed: out once, and freeing it changes AO no further.
    std::unique_ptr<TRecord> early(create<TRecord>());
    AO()->remove(early.get());
    EXPECT_FALSE(AO()->contains(early.get()));
    EXPECT_EQ(AO()->count(), before);
    early.reset();
    EXPECT_EQ(AO()->count(), before);
    EXPECT_FALSE(AO()->contains(nullptr));
}

TEST_F(NamedObjectTest, AnotherClassUnderATakenNameFailsConstruction)
{
    std::unique_ptr<TRecord> first(create<TRecord>());
    const int before = AO()->count();
    try {
        // The registry goes by the class name without its namespace, so clash::TRecord collides
        // with the TRecord made above.
        create<clash::TRecord>();
        ADD_FAILURE() << "constructed";
    } catch (const EFilerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("A class named TRecord already exists"));
    }
    // The failed construction must leave no entry behind, or AO would point at an object that
    // never came to be.
    EXPECT_EQ(AO()->count(), before);
}

TEST_F(NamedObjectTest, AOFromEightThreadsAtOnce)
{
    const int before = AO()->count();
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    // Sized before the threads start. Each thread appends only to its own element, so the outer
    // vector needs no lock.
    std::vector<std::vector<TRecord*>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            std::vector<std::unique_ptr<TRecord>> batch;
            for (int i = 0; i < kEach; ++i) {
                batch.push_back(std::unique_ptr<TRecord>(create<TRecord>()));
                // Frees 1667 of the 5000 objects while other threads work on AO. Erasing keeps the
                // order of the rest, and the 3333 left are more than the ten taken below.
                if (i % 3 == 0)
                    batch.erase(batch.begin() + (i % int(batch.size())));
                if (i % 7 == 0)
                    (void)AO()->items(); // snapshots while others add and remove
            }
            // The first ten are released to outlive the thread; the others are freed when batch
            // goes out of scope, still on the worker thread.
            for (int i = 0; i < 10; ++i)
                kept[t].push_back(batch[i].release());
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(AO()->count(), before + kThreads * 10);
    const QList<TAO*> items = AO()->items();
    EXPECT_EQ(items.size(), before + kThreads * 10);
    for (auto& list : kept) {
        // Each thread's objects keep their order of construction.
        qsizetype last = -1;
        for (TRecord* r : list) {
            // Looked up in the snapshot taken above, so deleting objects in this loop does not
            // move the positions. A missing object gives -1, which fails even for the first one
            // because last starts at -1.
            const qsizetype at = items.indexOf(r);
            EXPECT_GT(at, last);
            last = at;
            delete r;
        }
    }
    EXPECT_EQ(AO()->count(), before);
}

TEST_F(NamedObjectTest, GenericListTypes)
{
    // The result is the text between the brackets without its first dotted part:
    // "Vorn.FileServiceTypes.TbsFile" loses only "Vorn.". The cut is made once for the whole text,
    // so "A.B,C.D" gives "B,C.D". Without a closing bracket the answer is empty; without an
    // opening one the text counts from the start.
    const std::pair<QString, QString> cases[] = {
        {"taObjectList<Vorn.FileServiceTypes.TbsFile>", "FileServiceTypes.TbsFile"},
        {"TObjectList<TItem>", "TItem"},
        {"TList<System.Integer>", "Integer"},
        {"TList<.Integer>", "Integer"},
        {"TDictionary<A.B,C.D>", "B,C.D"},
        {"NoBrackets", ""},
        {"Open<Only", ""},
        {"Closed>Only", "Closed"},
        {"x<>", ""},
        {"a>b<c.d>", "d"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(GetGenericListType(in), out) << in.toStdString();
}

TEST_F(NamedObjectTest, ObjectListsOwnTheirItemsOrNotAndReadBack)
{
    std::unique_ptr<TRecordHolder> holder(create<TRecordHolder>());
    for (int i = 0; i < 3; ++i) {
        TRecord* r = create<TRecord>();
        r->Size = 10 * i;
        r->setAOName(QStringLiteral("r%1").arg(i));
        // The list takes the record over, so nothing here deletes it.
        holder->records()->add(r);
    }
    EXPECT_EQ(holder->records()->GetItemClass(), &TRecord::staticMetaObject);
    const QString text = vornj(holder.get());
    EXPECT_TRUE(text.contains(QLatin1String(R"("records":[{"$type":"TRecord","AOIcon":"","AOName":"r0")")))
        << text.toStdString();

    const int before = AO()->count();
    std::unique_ptr<TRecordHolder> copy(create<TRecordHolder>());
    EXPECT_TRUE(vornjtoObject(text, copy.get()));
    ASSERT_EQ(copy->records()->count(), 3);
    EXPECT_EQ(copy->records()->item(2)->Size, 20);
    EXPECT_EQ(copy->records()->item(1)->GetAOName(), QStringLiteral("r1"));
    // The copy and its three records make four. The holder and its own records were there before
    // the count was taken.
    EXPECT_EQ(AO()->count(), before + 4);
    copy.reset(); // frees the list's items with it
    EXPECT_EQ(AO()->count(), before);

    std::unique_ptr<TRecord> loose(create<TRecord>());
    {
        // With false the list only refers to its items. If it freed them at the end of this block,
        // loose would delete the record a second time.
        TRecordList refs(false);
        refs.add(loose.get());
    }
    EXPECT_TRUE(AO()->contains(loose.get()));
}

TEST_F(NamedObjectTest, LoadFromServerAsksForTheListsItemType)
{
    QStringList asked;
    taObjectListBase::setTableLoader([&](const QString& table, QObject* list, bool useAJO) {
        asked << QStringLiteral("%1:%2:%3").arg(table, vornClassName(list)).arg(useAJO);
        return QStringLiteral("[]");
    });
    TRecordList list;
    EXPECT_EQ(list.LoadFromServer(), QString());
    EXPECT_EQ(list.LoadFromServerAJO(QStringLiteral("Hot")), QString());
    // The loader is static and captures asked by reference, so it has to be taken out before this
    // test returns.
    taObjectListBase::setTableLoader({});
    EXPECT_EQ(list.LoadFromServer(), QString()); // no client: nothing happens
    // The list's class name gives the item type "Fe.Model.TRecord", which loses its first part and
    // becomes the table name. The AJO call passes the caller's name and sets the flag. Two entries
    // also show that the third call asked nobody.
    EXPECT_EQ(asked, QStringList({"Model.TRecord:taObjectList<Fe.Model.TRecord>:0",
        "Hot:taObjectList<Fe.Model.TRecord>:1"}));
}

} // namespace
