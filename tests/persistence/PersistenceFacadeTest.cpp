/*
 * Tests the static and per-object entry points for saving and loading whole objects: through text,
 * streams, files, a fifo and a resolver for references. Much of it is about state that must be
 * right after a call, such as the decimal separator, the root object and the switch that excludes
 * components, which are shared by the whole process. The root has to be set before a load that
 * looks up components by name. Failed saves and damaged input are covered along with the good
 * cases.
 */
#include "PersistenceSupport.h"

#include "core/FormatSettings.h"
#include "persistence/VornReader.h"
#include "persistence/VornWriter.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ptest;
using vorn::VornPersistence;

TEST(PersistenceFacade, RichObjectRoundTrip)
{
    SettingsGuard guard;
    TForm form;
    VornPersistence::SetRootObject(&form);
    TRich source;
    source.fill(&form);
    const QString text = saveText(&source);

    auto target = std::unique_ptr<TRich>(vorn::create<TRich>());
    loadText(target.get(), text);
    // Saving the copy again compares everything that is written in one go. The single checks below
    // catch what this cannot: a value that is lost in the same way both times.
    EXPECT_EQ(saveText(target.get()), text);

    EXPECT_EQ(target->name(), QStringLiteral("rich1"));
    // Above 2147483647, so it would turn negative if it went through a signed 32-bit number. Big
    // does not fit in 32 bits at all.
    EXPECT_EQ(target->Mask, 4000000000u);
    EXPECT_EQ(target->Big, 5000000000LL);
    EXPECT_EQ(target->Ratio, 0.1);
    // The fraction 0.75 is 18:00, so the time of day has to survive as well as the date.
    EXPECT_EQ(target->Made, TDateTime(45000.75));
    EXPECT_EQ(target->Kind, TRich::skSquare);
    EXPECT_EQ(target->Sides, source.Sides);
    EXPECT_EQ(target->Text, source.Text);
    EXPECT_EQ(target->Raw, source.Raw);
    EXPECT_EQ(target->OnChange, source.OnChange);
    EXPECT_EQ(target->Font->size(), 11);
    EXPECT_EQ(target->Font->style(), source.Font->style());
    EXPECT_EQ(target->Lines->items(), source.Lines->items());
    ASSERT_EQ(target->Items->count(), 2);
    EXPECT_EQ(qobject_cast<TRichItem*>(target->Items->item(1))->Weight, 3.0);
    EXPECT_EQ(qobject_cast<TRichItem*>(target->Items->item(1))->Detail->Note, QStringLiteral("detail 1"));
    ASSERT_EQ(target->files->count(), 3);
    // 8589934594, which needs 64 bits.
    EXPECT_EQ(qobject_cast<TFileItem*>(target->files->at(2))->Size, (qint64(1) << 33) + 2);
    EXPECT_EQ(target->Values->items, source.Values->items);
    EXPECT_EQ(target->Numbers->items, source.Numbers->items);
    EXPECT_EQ(target->Map->entries().at(0).first, QStringLiteral("k\u00E9y"));
    EXPECT_EQ(target->Plain->count(), 1);
    // Both sides are brought to one pixel format, as a decoded image may use another format than
    // its source with the same pixels.
    EXPECT_EQ(target->Picture->image().convertToFormat(QImage::Format_ARGB32),
        source.Picture->image().convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(target->Child->Day, TDate(40000));
    EXPECT_EQ(target->Nothing, nullptr);
}

TEST(PersistenceFacade, TruncatedOrDamagedTextEndsTheLoadCleanly)
{
    SettingsGuard guard;
    TForm form;
    VornPersistence::SetRootObject(&form);
    TRich source;
    source.fill(&form);
    const QString text = saveText(&source);
    for (qsizetype n = 0; n < text.size(); n += 3) {
        // New for every position, so that what one broken text left half filled does not affect
        // the next position.
        TRich target;
        // Either outcome is fine, a finished load or a vorn::Exception. Any other exception leaves
        // the test and fails it.
        try {
            loadText(&target, text.left(n));
        } catch (const vorn::Exception&) {
        }
        QString damaged = text;
        damaged[n] = QChar(u"x\"{]:,"[n % 6]);
        try {
            loadText(&target, damaged);
        } catch (const vorn::Exception&) {
        }
    }
}

TEST(PersistenceFacade, NumbersUseAPointOnlyWhileSavingAndLoading)
{
    SettingsGuard guard;
    // A comma is the decimal separator outside. Saving and loading have to switch to a point and
    // put the comma back.
    const vorn::FormatOverride commaLocale(u',', u'.');
    TRich rich;
    rich.Ratio = 0.5;
    EXPECT_TRUE(saveText(&rich).contains(QStringLiteral(R"("Ratio":0.5)")));
    EXPECT_EQ(vorn::formatSettings().decimalSeparator, QChar(u','));

    // Made is a date held as text, and its "2.5" has to be read with a point as well.
    loadText(&rich, QStringLiteral(R"({"$type":"TRich","Ratio":1.25,"Made":"2.5"})"));
    EXPECT_EQ(rich.Ratio, 1.25);
    EXPECT_EQ(rich.Made, TDateTime(2.5));
    EXPECT_EQ(vorn::formatSettings().decimalSeparator, QChar(u','));

    // Also when the save fails.
    QObject scope;
    TBox deep;
    TBox* level = &deep;
    // 300 levels are more than the writer allows. Every nested box has scope as its parent and is
    // freed with it; deep itself is on the stack and gets no parent.
    for (int i = 0; i < 300; ++i) {
        auto* next = new TBox;
        next->setParent(&scope);
        level->Child = next;
        level = next;
    }
    EXPECT_THROW(saveText(&deep), vorn::VornJSONWriter::ETooManyDepthLevels);
    // The exception leaves the save halfway, so the separator must be restored on that way out
    // too.
    EXPECT_EQ(vorn::formatSettings().decimalSeparator, QChar(u','));
}

TEST(PersistenceFacade, LoadRewindsAndExcludeComponentsIsProcessWide)
{
    SettingsGuard guard;
    TForm form;
    auto* button = new TNamed(&form);
    button->setName(QStringLiteral("B"));
    form.Link = button;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    VornPersistence p;
    // The caller owns the returned trace; it is not needed here. The last flag excludes
    // components, so Link is saved as the name "B" and not as a whole object.
    delete p.PelmSaveSettingsToStream(&form, 1, {}, false, false, false, true, &buffer);
    EXPECT_TRUE(bytes.contains(R"("Link":"B")"));
    EXPECT_TRUE(p.proplist()->items().contains(QStringLiteral("root.Link")));
    // Each path carries the object that has the property, which for "root.Link" is the form.
    EXPECT_EQ(p.proplist()->objectAt(0), &form);

    // The stream stands at its end; the load rewinds it. The last setter left the switch on.
    TForm other;
    auto* b2 = new TNamed(&other);
    b2->setName(QStringLiteral("B"));
    // "B" is looked up from the root, so the link must lead to this form's own b2 and not to the
    // button of the form that was saved.
    VornPersistence::SetRootObject(&other);
    VornPersistence::LoadSettingsFromStream(&other, &buffer);
    EXPECT_EQ(other.Link, b2);
    EXPECT_TRUE(VornPersistence::gExcludeComponents());

    // A default save's writer clears it again.
    EXPECT_TRUE(saveText(&form).contains(QStringLiteral(R"("Link":{"$type":"TNamed")")));
}

TEST(PersistenceFacade, Files)
{
    SettingsGuard guard;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("box.json"));
    TBox box;
    box.Width = 12;
    box.Caption = QStringLiteral("saved");
    VornPersistence::SaveSettingsToFile(&box, path);
    TBox back;
    VornPersistence::LoadSettingsFromFile(&back, path);
    EXPECT_EQ(back.Width, 12);
    EXPECT_EQ(back.Caption, QStringLiteral("saved"));

    try {
        VornPersistence::LoadSettingsFromFile(&back, dir.filePath(QStringLiteral("missing.json")));
        ADD_FAILURE();
    } catch (const vorn::Exception& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot open file \""))) << e.message().toStdString();
    }
    EXPECT_THROW(VornPersistence::SaveSettingsToFile(&box, dir.filePath(QStringLiteral("no/such/dir/x.json"))),
        vorn::Exception);
}

namespace {

// While alive, the process acts as an unprivileged user when it is root, so that permissions hold.
class UnprivilegedScope {
public:
    // Remembered now, because the effective user is no longer root once it has been changed.
    UnprivilegedScope() : m_root(::geteuid() == 0)
    {
        if (m_root && ::seteuid(65534) != 0)
            ADD_FAILURE() << "seteuid";
    }
    ~UnprivilegedScope()
    {
        // Going on without root's rights would upset every later test, and a destructor should not
        // throw, so the process ends.
        if (m_root && ::seteuid(0) != 0)
            std::abort();
    }
    // A copy would switch the user back a second time, and too early.
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

private:
    bool m_root;
};

} // namespace

TEST(PersistenceFacade, SaveWritesInPlaceWhereNoNewFileCanBeMade)
{
    SettingsGuard guard;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("box.json"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new text, so writing over it without truncating would leave a tail
        // behind the JSON.
        old.write("old text that is longer than the new one, so that a tail would show");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    // Nobody but root can add or rename files in the folder now, so a save through a temporary
    // file is impossible. The file itself stays writable and the folder can still be entered. The
    // rights are given back below so that the folder can be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    TBox box;
    box.Width = 21;
    {
        UnprivilegedScope user;
        EXPECT_NO_THROW(VornPersistence::SaveSettingsToFile(&box, path));
        // A new file still cannot be made there.
        EXPECT_THROW(VornPersistence::SaveSettingsToFile(&box, dir.filePath(QStringLiteral("new.json"))),
            vorn::Exception);
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    TBox back;
    VornPersistence::LoadSettingsFromFile(&back, path);
    EXPECT_EQ(back.Width, 21);
}

TEST(PersistenceFacade, SaveToAFifoWritesIntoIt)
{
    SettingsGuard guard;
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // The reading end must be open first: without a reader, opening a fifo for writing blocks.
    // O_NONBLOCK keeps this open from waiting for a writer in turn.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    TBox box;
    box.Width = 8;
    VornPersistence::SaveSettingsToFile(&box, QFile::decodeName(fifo));
    struct stat st {};
    ASSERT_EQ(::stat(fifo.constData(), &st), 0);
    // Still a fifo, so the save wrote into it and did not put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    char buf[4096];
    // The text of one small box waits in the pipe's buffer, which is why saving and reading can
    // follow each other on one thread.
    const ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    ASSERT_GT(n, 0);
    EXPECT_EQ(QByteArray(buf, int(n)), saveText(&box).toUtf8());
}

namespace {

// A resolver that stores nested TNamed objects as reference texts.
class TResolver : public QObject, public vorn::IVornPersistenceIO {
public:
    QObject* CreateObject(const QString& name, const QMetaObject* base) override
    {
        ++created;
        return VornPersistence::CreateObject(name, base);
    }
    // True for TNamed itself and for classes derived from it; a null class needs no reference.
    bool NeedsObjectReference(const QMetaObject* cls) override { return cls && cls->inherits(&TNamed::staticMetaObject); }
    // The cast is not checked for null: it relies on being asked only about objects of the classes
    // that NeedsObjectReference() accepts.
    QString GetObjectReference(QObject* object) override { return QStringLiteral("ref:") + qobject_cast<TNamed*>(object)->name(); }
    QObject* FindObject(const QString& ref) override { return ref == QStringLiteral("ref:b") ? known : nullptr; }
    void FixOwners(QObject*, QObject*) override { ++fixed; }
    TNamed* known = nullptr;
    int created = 0;
    int fixed = 0;
};

} // namespace

TEST(PersistenceFacade, ReferenceResolver)
{
    SettingsGuard guard;
    TResolver resolver;
    TNamed known;
    known.setName(QStringLiteral("b"));
    resolver.known = &known;
    VornPersistence::SetIOReference(&resolver);

    TForm form;
    form.Button = &known;
    EXPECT_TRUE(saveText(&form).contains(QStringLiteral(R"("Button":"ref:b")")));

    TForm target;
    TRich rich;
    {
        vorn::VornReader reader(QByteArrayLiteral(R"({"$type":"TForm","Button":"ref:b"})"));
        reader.SetIOReference(&resolver);
        reader.Read(&target);
        // Read() only notes the reference. The property stays null until SolveReferences() asks
        // the resolver for the object.
        EXPECT_EQ(target.Button, nullptr);
        reader.SolveReferences();
    }
    EXPECT_EQ(target.Button, &known);

    loadText(&rich, QStringLiteral(R"({"$type":"TRich","files":[{"$type":"TFileItem"},{"$type":"TFileItem"}]})"));
    EXPECT_EQ(rich.files->count(), 2);
    // One for each list item. The TRich was there already, and reading the reference above made no
    // object.
    EXPECT_EQ(resolver.created, 2);
    EXPECT_EQ(resolver.fixed, 2);

    // An object that implements neither interface is no resolver: objects are written and read in full.
    QObject plain;
    VornPersistence::SetIOReference(&plain);
    const QString full = saveText(&form);
    EXPECT_TRUE(full.contains(QStringLiteral(R"("Button":{"$type":"TNamed")"))) << full.toStdString();
    TForm again;
    TNamed into;
    // Gives the load an existing object to fill; the nested text goes into it, as its name shows
    // afterwards.
    again.Button = &into;
    loadText(&again, full);
    EXPECT_EQ(into.name(), QStringLiteral("b"));
}
