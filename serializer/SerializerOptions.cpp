/*
 * Holds the serializer's exclusion lists and answers whether a property name may be written. Names
 * are allowed unless listed: the constructor sets the defaults, ExAll and ExAllR add the names
 * found for faObject, and IncP takes single names out again.
 */
#include "serializer/SerializerOptions.h"

#include "logging/LogTest.h"
#include "serializer/LibRTTI.h"

namespace vorn {

// ---- TNameList

TNameList::TNameList(QObject* parent) : TStringList(parent) {}
TNameList::~TNameList() = default;

// Binary search for the place of the name, so the list must already be sorted without regard to
// case. A name already present keeps its spelling and its index is returned. Adding b to a, c
// narrows lo and hi to 1 and inserts there.
int TNameList::Add(const QString& s)
{
    qsizetype lo = 0;
    qsizetype hi = count();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        const int c = QString::compare(at(mid), s, Qt::CaseInsensitive);
        if (c == 0)
            return int(mid);
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    insert(lo, s);
    return int(lo);
}

void TNameList::Remove(const QString& s)
{
    const qsizetype i = indexOf(s);
    if (i >= 0)
        removeAt(i);
}

bool TNameList::Contains(QStringView s) const
{
    // A plain scan, so the answer does not depend on the sort order that Add needs.
    for (const QString& item : items())
        if (item.compare(s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// ---- tSerializeroptions

tSerializeroptions::tSerializeroptions(QObject* parent)
    : TPersistent(parent),
      fExProps(new TNameList(this)),
      fExRecs(new TNameList(this)),
      fExClasses(new TNameList(this)),
      fExFields(new TNameList(this)),
      flog(new TStringList(this))
{
    fExProps->Add(QStringLiteral("beginscenescount"));
    fExProps->Add(QStringLiteral("canvas"));
    fExClasses->Add(QStringLiteral("tapplication"));
    fExClasses->Add(QStringLiteral("tobservers"));
    fExClasses->Add(QStringLiteral("tcanvas"));
    fExClasses->Add(QStringLiteral("tcanvasd2d"));
    fExFields->Add(QStringLiteral("m"));
    fExFields->Add(QStringLiteral("v"));
}

tSerializeroptions::~tSerializeroptions() = default;

void tSerializeroptions::d(const QString& s)
{
    flog->add(s);
}

// Does nothing without faObject. Names are merged into the existing exclusions, so calling it
// twice adds no duplicates.
void tSerializeroptions::ExAll()
{
    if (!faObject)
        return;
    if (auto names = aRTTI()->GetProps(faObject))
        for (const QString& n : names->items())
            fExProps->Add(n);
}

void tSerializeroptions::ExAllR()
{
    if (!faObject)
        return;
    auto names = aRTTI()->GetPropsR(faObject);
    for (const QString& n : names->items())
        fExProps->Add(n);
}

void tSerializeroptions::IncP(const QString& apropname)
{
    fExProps->Remove(apropname);
}

// Only allowed names are logged; an excluded one returns false silently.
bool tSerializeroptions::isAlllowed(const QString& apropname)
{
    if (fExProps->Contains(apropname))
        return false;
    ostel(this)->Send(QStringLiteral(" allowed"), apropname, vornNormal);
    return true;
}

} // namespace vorn
