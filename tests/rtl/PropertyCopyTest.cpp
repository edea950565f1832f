// Published properties copied between objects: values, objects assigned into objects, pointers.

#include "rtl/PropertyCopy.h"
#include "rtl/TComponent.h"
#include "rtl/TStringList.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// A value much larger than a few words.
struct TBigRecord {
    QString name;
    // 64 values of 8 bytes make 512 bytes, so a copy that handles only small values in place would
    // not carry it whole.
    std::array<qint64, 64> values{};
    friend bool operator==(const TBigRecord&, const TBigRecord&) = default;
};

} // namespace

// The macro specializes a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(TBigRecord)

namespace {

// Differs from TComponent by its class and one property, so that a holder can have a part of
// another class than the source's.
class TPart : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Size MEMBER Size)
public:
    using TComponent::TComponent;
    int Size = 0;
};

// One property for each way of copying: plain values, a large record, a read-only number, a
// read-only object whose contents can still be filled, a writable persistent object and a writable
// plain one. The holder refers to Part and Link without owning them.
class THolder : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(int Fixed READ fixed)
    Q_PROPERTY(TBigRecord Big MEMBER Big)
    Q_PROPERTY(vorn::TStringList* Lines READ lines)
    Q_PROPERTY(vorn::TComponent* Part MEMBER Part)
    Q_PROPERTY(QObject* Link MEMBER Link)
public:
    explicit THolder(int fixed = 0)
        : m_fixed(fixed)
    {
    }
    int fixed() const { return m_fixed; }
    TStringList* lines() const { return m_lines; }

    int Count = 0;
    TBigRecord Big;
    TComponent* Part = nullptr;
    QObject* Link = nullptr;

private:
    int m_fixed;
    // Made anew for each holder with the holder as its parent, so it lives exactly as long. No
    // setter exists: the lines can change only through the pointer that lines() returns.
    TStringList* m_lines = new TStringList(this);
};

// The source has no Extra, so copying into this class covers a target that publishes more than the
// source does.
class TWiderHolder : public THolder {
    Q_OBJECT
    Q_PROPERTY(QString Extra MEMBER Extra)
public:
    using THolder::THolder;
    QString Extra;
};

// A source with a value in every property but its part.
void fill(THolder& h, QObject* link)
{
    h.Count = 7;
    h.Big.name = QStringLiteral("big");
    // The last element differs from the rest, so a copy cut short or filled with one value is
    // noticed.
    h.Big.values.fill(-3);
    h.Big.values.back() = 11;
    h.lines()->setItems({"a", "b"});
    h.Link = link;
}

} // namespace

TEST(PropertyCopy, ValuesAreWrittenAndObjectsAssignedIntoTheTargetsOwn)
{
    // Owns the parts made below and is declared before the holders, so the parts are still there
    // while any holder points at them.
    TComponent owner;
    QObject plain;
    for (const bool wider : {false, true}) {
        SCOPED_TRACE(wider ? "into a descendant" : "into the same class");
        THolder source(1);
        fill(source, &plain);
        auto* sourcePart = new TComponent(&owner);
        sourcePart->setName(QStringLiteral("Shared"));
        source.Part = sourcePart;

        // Built with 2 where the source has 1, so a read-only value that was carried over would
        // show.
        std::unique_ptr<THolder> target(wider ? new TWiderHolder(2) : new THolder(2));
        TStringList* ownLines = target->lines();
        auto* ownPart = new TComponent(&owner);
        target->Part = ownPart;

        copyPublishedProperties(target.get(), &source);
        EXPECT_EQ(target->Count, 7);
        EXPECT_EQ(target->fixed(), 2) << "read-only";
        EXPECT_EQ(target->Big.name, QStringLiteral("big"));
        EXPECT_EQ(target->Big.values, source.Big.values);
        // The pointer is the same as before the copy and only the contents are new. Taking over
        // the source's list instead would leave the target with a pointer that dies with the
        // source.
        EXPECT_EQ(target->lines(), ownLines);
        EXPECT_EQ(ownLines->items(), (QStringList{"a", "b"}));
        EXPECT_EQ(target->Part, ownPart) << "a persistent object is copied into, not replaced";
        EXPECT_EQ(ownPart->name(), QStringLiteral("Shared"));
        EXPECT_EQ(target->Link, &plain) << "any other object is referred to";
    }
}

TEST(PropertyCopy, ObjectsOfAnotherClassAndEmptyTargetsTakeNoCopy)
{
    TComponent owner;
    THolder source;
    // The source's part is a TPart and the first target's a plain TComponent; their names tell
    // whether anything was copied.
    auto* sourcePart = new TPart(&owner);
    sourcePart->setName(QStringLiteral("Theirs"));
    source.Part = sourcePart;

    THolder differs; // holds an object of another class without an assign of its own: left alone
    auto* ownPart = new TComponent(&owner);
    ownPart->setName(QStringLiteral("Mine"));
    differs.Part = ownPart;
    copyPublishedProperties(&differs, &source);
    EXPECT_EQ(differs.Part, ownPart);
    EXPECT_EQ(ownPart->name(), QStringLiteral("Mine"));

    THolder empty; // holds none: takes the pointer
    // Afterwards both holders point at the same part, which the owner frees, not either of them.
    copyPublishedProperties(&empty, &source);
    EXPECT_EQ(empty.Part, sourcePart);

    source.Part = nullptr; // the source holds none: so does the target
    copyPublishedProperties(&differs, &source);
    EXPECT_EQ(differs.Part, nullptr);

    // Source and target are one object here, so its list is assigned to itself; the lines must
    // survive that. A null on either side makes the call do nothing.
    fill(source, &owner);
    copyPublishedProperties(&source, &source);
    copyPublishedProperties(nullptr, &source);
    copyPublishedProperties(&source, nullptr);
    EXPECT_EQ(source.Count, 7);
    EXPECT_EQ(source.lines()->items(), (QStringList{"a", "b"}));
}

#include "PropertyCopyTest.moc"
