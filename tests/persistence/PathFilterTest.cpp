/*
 * Checks how property paths such as "root.files.Size" decide what is saved and loaded, and what
 * the trace tells about it. The path helpers are tested alone first: cutting out item indexes,
 * looking up entries and collecting wildcard prefixes. The later tests run whole objects through
 * two helpers that call the facade on a memory buffer and hand back copies of the results. In mode
 * 1 the listed paths are left out; in mode 2 only the listed ones are kept.
 */
#include "PersistenceSupport.h"

#include "persistence/PathFilter.h"
#include "persistence/VornReader.h"
#include "persistence/VornWriter.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <memory>

using namespace ptest;
using vorn::VornPersistence;

namespace {

// What one filtered save leaves behind, as copies that do not depend on the facade that made them.
struct Saved {
    QString text;
    QStringList trace;
    // Paths that were written, with item indexes still in them.
    QStringList props;
};

// Saves through a facade of its own, so neither the trace nor the path list carries over from one
// call to the next.
Saved filteredSave(QObject* object, int mode, const QStringList& props, bool log = true, bool logEvents = false,
    bool excludeComponents = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    VornPersistence p;
    // The returned trace belongs to the caller. The path list stays with the facade, so its items
    // are copied before p goes away.
    std::unique_ptr<vorn::TStringList> trace(
        p.PelmSaveSettingsToStream(object, mode, props, log, false, logEvents, excludeComponents, &buffer));
    return {QString::fromUtf8(bytes), trace->items(), p.proplist()->items()};
}

QStringList filteredLoad(QObject* object, int mode, const QStringList& props, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Left at the end on purpose: the load has to rewind the stream itself, or it would find
    // nothing to read.
    buffer.seek(bytes.size());
    VornPersistence p;
    std::unique_ptr<vorn::TStringList> trace(
        p.PelmLoadSettingsFromStream(object, mode, props, true, false, false, false, &buffer));
    return trace->items();
}

} // namespace

TEST(PathFilter, ChopIndexRemovesTheItemIndexSegment)
{
    // Only a whole segment made of "Item" and digits is cut, and only the first one. "Items",
    // "ItemIndex", "Item" and "Item3x" stay, so "root.Item3x.Item4.Name" loses just "Item4". At
    // the end of a path the dot before the segment goes with it.
    const char* cases[][2] = {
        {"root.list.Item12.Name", "root.list.Name"},
        {"root.files.Item3.Size", "root.files.Size"},
        {"root.files.Item9.Size", "root.files.Size"}, // the tenth item
        {".Item4.Name", ".Name"},                     // a mark at the very start
        {"root.Items.Item0.Caption", "root.Items.Caption"}, // a list named Items
        {"root.Items.Size", "root.Items.Size"},
        {"root.ItemIndex", "root.ItemIndex"},
        {"root.list.Item7", "root.list"},
        {"root.Name", "root.Name"},
        {"root.Item.Name", "root.Item.Name"},
        {"root.Item3x.Item4.Name", "root.Item3x.Name"},
        {"root.a.Item1.b.Item2.c", "root.a.b.Item2.c"}, // the first segment only
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::ChopIndex(QString::fromLatin1(c[0])), QString::fromLatin1(c[1])) << c[0];
}

TEST(PathFilter, ListLookupIgnoresCaseExceptForAccentFragments)
{
    const QStringList list{"root.Caption", "root.DataString", "root.x"};
    EXPECT_EQ(vorn::findPropertyEntry(list, u"root.caption"), 0);
    EXPECT_EQ(vorn::findPropertyEntry(list, u"root.DataString"), 1);
    // "Datastring" contains "ring" in lower case, one of the accent fragments, so the lookup
    // compares exactly and the capital S in the list makes it miss. "root.caption" has no fragment
    // and matches in any case.
    EXPECT_EQ(vorn::findPropertyEntry(list, u"root.Datastring"), -1);
    EXPECT_EQ(vorn::findPropertyEntry(list, u"root.X"), 2);
    EXPECT_EQ(vorn::findPropertyEntry({"root.Size"}, u"ROOT.SIZE"), 0); // "z" is a letter too
    const QStringList accents{"root.Ecute", "root.Ecute", "root.UML", "root.Ring"};
    EXPECT_EQ(vorn::findPropertyEntry(accents, u"root.ecute"), -1);
    // Two equal entries: the first position is returned.
    EXPECT_EQ(vorn::findPropertyEntry(accents, u"root.Ecute"), 0);
    EXPECT_EQ(vorn::findPropertyEntry(accents, u"root.Uml"), 2); // a fragment counts in lower case only
    EXPECT_EQ(vorn::findPropertyEntry(accents, u"root.ring"), -1);
    EXPECT_EQ(vorn::findPropertyEntry({}, u"root.x"), -1);
}

TEST(PathFilter, WildcardPrefixesAreSortedWithoutDuplicates)
{
    // Mode 2 takes the prefixes from IncProps, mode 1 from ExProps and mode 0 from neither. The
    // star is dropped, so "*" becomes the empty prefix. "root.A*" and "root.a*" count as the same
    // and the first spelling stays. "root.c" has no star and gives no prefix.
    struct Case {
        int mode;
        QStringList incProps;
        QStringList exProps;
        QStringList prefixes;
    } cases[] = {
        {2, {"root.b*", "root.A*", "root.a*", "*", "", "root.c", "root.B*x"}, {"root.x*"}, {"", "root.A", "root.b"}},
        {1, {"root.b*"}, {"root.x*", "root.X*"}, {"root.x"}},
        {0, {"root.b*"}, {"root.x*"}, {}},
    };
    for (const Case& c : cases) {
        vorn::VornReader reader(QByteArrayLiteral("{}"));
        // Has to come before GetWildIncs(), which picks its list by the mode.
        reader.SetMode(c.mode);
        reader.IncProps() = c.incProps;
        reader.ExProps() = c.exProps;
        reader.GetWildIncs();
        EXPECT_EQ(reader.WildIncs().items(), c.prefixes) << c.mode;
    }
}

TEST(PathFilter, SaveTracesEveryDecisionAndListsThePathsWritten)
{
    SettingsGuard guard;
    TNamed named;
    named.setName(QStringLiteral("n1"));
    const Saved s = filteredSave(&named, 2, {"root.Name"});
    // "$type" is written although no entry asks for it; the filter decides only about properties.
    EXPECT_EQ(s.text, QStringLiteral(R"({"$type":"TNamed","Name":"n1"})"));
    EXPECT_EQ(s.props, QStringList{"root.Name"});
    // After the header each checked property gets its own block: the path looked up, the reason if
    // it is left out, the enclosing path, the name and the outcome. OnClick has just its "Skipped"
    // line, because events are excluded before the path check and their reason is not traced here.
    EXPECT_EQ(s.trace,
        (QStringList{
            "MODE 2 (Pelm Inc Mode)",
            "Exclude Components FALSE",
            "Exclude Events TRUE",
            "",
            "PFN TO CHECK: root.Caption",
            "Full Name: \"root.Caption\"",
            "   '{EXCLUDED}: NOTin IncProps root.Caption',",
            "   Writer ffullname: root",
            "   pname: Caption",
            "   Skipped Caption",
            "",
            "PFN TO CHECK: root.Name",
            "Full Name: \"root.Name\"",
            "   Writer ffullname: root",
            "   pname: Name",
            "   Writing Name",
            "   Skipped OnClick",
            "",
            "PFN TO CHECK: root.Width",
            "Full Name: \"root.Width\"",
            "   '{EXCLUDED}: NOTin IncProps root.Width',",
            "   Writer ffullname: root",
            "   pname: Width",
            "   Skipped Width",
        }));

    // With the log off a trace list still comes back, but it is empty.
    EXPECT_TRUE(filteredSave(&named, 2, {"root.Name"}, false).trace.isEmpty());
    const Saved mode1 = filteredSave(&named, 1, {"root.Name"});
    EXPECT_EQ(mode1.trace.mid(0, 3), (QStringList{"MODE 1 (Pelm Ex Mode)", "Exclude Components FALSE", "Exclude Events TRUE"}));
}

TEST(PathFilter, ModesDecideWhatIsWritten)
{
    SettingsGuard guard;
    // Wildcards work in mode 2 only and need something before the star: "root.W*" keeps Width,
    // while "*" alone keeps nothing. In mode 1 "root.N*" leaves Name in. Events are dropped before
    // the lists are looked at, so naming "root.OnClick" does not bring it back. Mode 5 ignores the
    // lists but still leaves events out.
    struct Case {
        const char* name;
        int mode;
        QStringList props;
        const char* expected;
    } cases[] = {
        {"ExcludeByPath", 1, {"root.Name"}, R"({"$type":"TNamed","Caption":"c","Width":2})"},
        {"ExcludeIgnoresCase", 1, {"ROOT.NAME"}, R"({"$type":"TNamed","Caption":"c","Width":2})"},
        {"ExcludeWildcardMatchesNothing", 1, {"root.N*"}, R"({"$type":"TNamed","Caption":"c","Name":"n","Width":2})"},
        {"IncludeStarAloneKeepsNothing", 2, {"*"}, R"({"$type":"TNamed"})"},
        {"IncludeWildcardPrefix", 2, {"root.W*", "root.caption"}, R"({"$type":"TNamed","Caption":"c","Width":2})"},
        {"EventsNeverWritten", 2, {"root.OnClick", "root.Width"}, R"({"$type":"TNamed","Width":2})"},
        {"OtherModeKeepsAllButEvents", 5, {"root.Width"}, R"({"$type":"TNamed","Caption":"c","Name":"n","Width":2})"},
    };
    TNamed named;
    named.setName(QStringLiteral("n"));
    named.Caption = QStringLiteral("c");
    named.Width = 2;
    for (const Case& c : cases)
        EXPECT_EQ(filteredSave(&named, c.mode, c.props).text, QString::fromUtf8(c.expected)) << c.name;
}

TEST(PathFilter, NestedObjectsAndListItemsByPath)
{
    SettingsGuard guard;
    TRich rich;
    rich.Font->setSize(10);
    for (int i = 0; i < 2; ++i) {
        auto* f = new TFileItem;
        f->FileName = QStringLiteral("f");
        f->Size = i;
        rich.files->add(f);
    }
    // Two entries are needed: "root.Font" lets the object itself through and "root.Font.*" its
    // properties.
    EXPECT_EQ(filteredSave(&rich, 2, {"root.Font", "root.Font.*"}).text,
        QStringLiteral(R"({"$type":"TRich","Font":{"$type":"TFont","Color":"#000000","Name":"Tahoma","Size":10,)"
                       R"("IsFMX":false,"Style":0}})"));
    // The entry for Size does not bring in its parent. Font is left out at its own path, so its
    // properties are not reached.
    EXPECT_EQ(filteredSave(&rich, 2, {"root.Font.Size"}).text, QStringLiteral(R"({"$type":"TRich"})"));

    // The path of an item's property is looked up without its index: "root.files.Item1.Size"
    // becomes "root.files.Size". One entry thus covers all items, and FileName, which is not
    // listed, is missing from each.
    const Saved s = filteredSave(&rich, 2, {"root.files", "root.files.Size"});
    EXPECT_EQ(s.text,
        QStringLiteral(R"({"$type":"TRich","files":[{"$type":"TFileItem","Size":0},{"$type":"TFileItem","Size":1}]})"));
    // The list of written paths keeps the indexes, although the lookup went without them.
    EXPECT_EQ(s.props, (QStringList{"root.files", "root.files.Item0.Size", "root.files.Item1.Size"}));
    EXPECT_TRUE(s.trace.contains(QStringLiteral("   **CHOPPEDLSIT: root.files.Size")));
    EXPECT_TRUE(s.trace.contains(QStringLiteral("PFN TO CHECK: root.files.Size")));
    EXPECT_TRUE(s.trace.contains(QStringLiteral("   Writer ffullname: root.files.Item1")));

    // The path of the enclosing object is back after a collection of several items.
    rich.Items->add();
    rich.Items->add();
    TForm form;
    form.Data = &rich;
    const Saved after = filteredSave(&form, 2, {"root.Data", "root.Data.Items", "root.Data.Lines"});
    // Lines is written after Items. Had the path stayed at the last item, Lines would have been
    // looked up below it and left out.
    EXPECT_TRUE(after.text.endsWith(QStringLiteral(R"(,"Lines":[]}})"))) << after.text.toStdString();
}

TEST(PathFilter, TraceSwitches)
{
    SettingsGuard guard;
    TNamed named;
    // Events left out are traced only with the events switch.
    const QString eventReason = QStringLiteral("   '{EXCLUDED}: exEvents root.OnClick',");
    EXPECT_FALSE(filteredSave(&named, 2, {"root.Name"}, true, false).trace.contains(eventReason));
    EXPECT_TRUE(filteredSave(&named, 2, {"root.Name"}, true, true).trace.contains(eventReason));

    // Only the properties left out, with the writer's own switch.
    QByteArray bytes;
    QStringList lines;
    {
        vorn::VornWriter writer(&bytes);
        writer.SetLog(true);
        writer.SetOnLog([&](const QString& l) { lines.append(l); });
        // Caption and Name are written in this save and so leave no lines at all.
        writer.SetLogOnlyExcluded(true);
        writer.SetMode(1);
        writer.ExProps() = {"root.Width"};
        writer.Write(&named);
    }
    // OnClick has no block of its own, only "Skipped", as the switch for events is not on. Width
    // is excluded by path and gets the full block with its reason.
    EXPECT_EQ(lines,
        (QStringList{"MODE 1 (Pelm Ex Mode)", "   Skipped OnClick", "", "PFN TO CHECK: root.Width",
            "Full Name: \"root.Width\"", "   '{EXCLUDED}: ISin ExProps root.Width',", "   Writer ffullname: root",
            "   pname: Width", "   Skipped Width"}));
}

TEST(PathFilter, LoadSkipsWhatTheFilterLeavesOut)
{
    SettingsGuard guard;
    TNamed named;
    named.setName(QStringLiteral("old"));
    const QString text = QStringLiteral(R"({"$type":"TNamed","Caption":"c","Name":"new","Width":4})");
    const QStringList trace = filteredLoad(&named, 1, {"root.Name"}, text);
    // A property the filter leaves out keeps the value it had before the load; it is not reset.
    EXPECT_EQ(named.name(), QStringLiteral("old"));
    EXPECT_EQ(named.Caption, QStringLiteral("c"));
    EXPECT_EQ(named.Width, 4);
    EXPECT_EQ(trace.mid(0, 11),
        (QStringList{"MODE 1 (Pelm Ex Mode)", "Exclude Components FALSE", "Exclude Events TRUE", "PROPP: root.Caption",
            "", "Full Name: \"root.Caption\"", "   Reader ffullname: root", "   pname: Caption", "PROPP: root.Name", "",
            "Full Name: \"root.Name\""}));
    EXPECT_EQ(trace.at(11), QStringLiteral("   '{EXCLUDED}: ISin ExProps root.Name',"));
    // Events a load leaves out are not traced.
    const QStringList events = filteredLoad(&named, 2, {"root.Name"}, QStringLiteral(R"({"$type":"TNamed","OnClick":null})"));
    EXPECT_TRUE(events.contains(QStringLiteral("PROPP: root.OnClick")));
    EXPECT_FALSE(events.contains(QStringLiteral("   '{EXCLUDED}: exEvents root.OnClick',")));

    TRich rich;
    // The filter works inside list items too. Both items are made, but only their Size is filled,
    // and Count is not read because its path is not listed.
    filteredLoad(&rich, 2, {"root.files", "root.files.Size"},
        QStringLiteral(R"({"$type":"TRich","files":[{"$type":"TFileItem","FileName":"a","Size":1},)"
                       R"({"$type":"TFileItem","FileName":"b","Size":2}],"Count":3})"));
    ASSERT_EQ(rich.files->count(), 2);
    EXPECT_EQ(qobject_cast<TFileItem*>(rich.files->at(1))->FileName, QString());
    EXPECT_EQ(qobject_cast<TFileItem*>(rich.files->at(1))->Size, 2);
    EXPECT_EQ(rich.Count, 0);

    // The path of the enclosing object is back after a collection of several items.
    TForm form;
    TRich data;
    form.Data = &data;
    // Count stands after Items in the text, so it is read only if the path has gone back to
    // "root.Data" by then.
    filteredLoad(&form, 2, {"root.Data", "root.Data.Items", "root.Data.Count"},
        QStringLiteral(R"({"$type":"TForm","Data":{"$type":"TRich","Items":[{"$type":"TRichItem"},)"
                       R"({"$type":"TRichItem"}],"Count":4}})"));
    EXPECT_EQ(data.Items->count(), 2);
    EXPECT_EQ(data.Count, 4);
}

TEST(PathFilter, IncludeWildcardsChooseWhatALoadReads)
{
    SettingsGuard guard;
    TRich rich;
    rich.Count = 1;
    // Font's own entry is needed here as well as the wildcard. Count is in the text but not
    // listed, so it keeps its 1.
    filteredLoad(&rich, 2, {"root.Font", "root.Font.*"},
        QStringLiteral(R"({"$type":"TRich","Count":3,"Font":{"$type":"TFont","Name":"Arial","Size":12}})"));
    EXPECT_EQ(rich.Font->name(), QStringLiteral("Arial"));
    EXPECT_EQ(rich.Font->size(), 12);
    EXPECT_EQ(rich.Count, 1);
}

TEST(PathFilter, NewWritersReadersAndFacadesTraceNothingUntilSwitchedOn)
{
    SettingsGuard guard;
    TNamed named;
    QStringList lines;
    const auto collect = [&](const QString& line) { lines.append(line); };
    QByteArray bytes;
    {
        vorn::VornWriter writer(&bytes);
        EXPECT_FALSE(writer.ExcludeComponents());
        // A handler alone switches nothing on. The filter below still works, but no line may reach
        // lines, which is checked after the reader has run too.
        writer.SetOnLog(collect);
        writer.SetMode(1);
        writer.ExProps() = {"root.Width"};
        writer.Write(&named);
    }
    EXPECT_EQ(QString::fromUtf8(bytes), QStringLiteral(R"({"$type":"TNamed","Caption":"","Name":""})"));

    // A new reader leaves events in, even in a filtering mode.
    TForm form;
    vorn::VornReader reader(QByteArrayLiteral(R"({"$type":"TNamed","OnClick":"ButtonClick","Width":2})"));
    EXPECT_FALSE(reader.ExcludeComponents());
    reader.SetOnlog(collect);
    reader.SetMode(1);
    // The event arrives as the name "ButtonClick", so the form is set as root before Read().
    reader.SetRootObject(&form);
    reader.Read(&named);
    EXPECT_TRUE(named.OnClick.assigned());
    EXPECT_EQ(named.Width, 2);
    EXPECT_EQ(lines, QStringList());

    VornPersistence facade;
    EXPECT_FALSE(facade.log());
    facade.dolog(QStringLiteral("line"));
    // dolog() with the log off does not even create the list.
    EXPECT_EQ(facade.logtext(), nullptr);
}
