/*
 * Builds the most heavily filled object of the persistence tests and makes the model's classes
 * known to the class registry. The TRich constructor allocates the sub-objects first, so fill()
 * can write straight through their pointers without checking them. fill() needs a handler owner
 * that declares ButtonClick(QObject*), as TForm does. registerTestClasses() works on the registry
 * instance that the whole process shares.
 */
#include "TestModel.h"

#include "core/ClassRegistry.h"

#include <QImage>
#include <QMetaMethod>

#include <mutex>

namespace ptest {

TRich::TRich(vorn::TComponent* owner)
    : TComponent(owner)
    , Font(new vorn::TFont(this))
    , Lines(new vorn::TStringList(this))
    , Items(new vorn::TCollection(&TRichItem::staticMetaObject, this))
    , files(new TFileList)
    , Names(new vorn::TGenericStringList(this))
    , Numbers(new vorn::TGenericIntegerList(this))
    , Values(new vorn::TGenericDoubleList(this))
    , Map(new vorn::TGenericObjectDictionary(this))
    , Plain(new vorn::TList(this))
    , Picture(new vorn::TPicture(this))
    , Child(new TNested)
{
    // TFileList and TNested have no constructor that takes a parent, so these two are parented
    // here; without that, deleting the TRich would leave them behind.
    files->setParent(this);
    Child->setParent(this);
}

void TRich::fill(QObject* handlerOwner)
{
    setName(QStringLiteral("rich1"));
    Count = -7;
    // Above the signed 32-bit maximum of 2147483647, yet within uint; a trip through int would
    // turn it negative.
    Mask = 4000000000u;
    Big = 5000000000LL;
    Ratio = 0.1;
    Made = TDateTime(45000.75);
    Clock = TTime(0.5);
    Flag = true;
    Shade = TColor(0x00FF8040);
    Kind = skSquare;
    Sides = TSides(sdLeft | sdBottom);
    Text = QStringLiteral("caf\u00E9 \"quoted\"\n\\ end");
    Raw = QByteArrayLiteral("raw bytes");
    // indexOfMethod() gives -1 for an unknown signature, and method(-1) is an invalid QMetaMethod,
    // which would leave OnChange unassigned.
    const int handler = handlerOwner->metaObject()->indexOfMethod("ButtonClick(QObject*)");
    OnChange = TMethod{handlerOwner, handlerOwner->metaObject()->method(handler)};
    Font->setName(QStringLiteral("Courier"));
    Font->setSize(11);
    Font->setColor(TColor(0x0000FF));
    Font->setStyle(vorn::TFont::TFontStyles(vorn::TFont::fsBold | vorn::TFont::fsItalic));
    // The middle entry is a null string, so an empty line between two filled ones has to keep its
    // place.
    Lines->setItems({QStringLiteral("one"), QString(), QStringLiteral("thr\u00EBe")});
    for (int i = 0; i < 2; ++i) {
        auto* item = qobject_cast<TRichItem*>(Items->add());
        item->Caption = QStringLiteral("item %1").arg(i);
        item->Weight = 1.5 * (i + 1);
        item->Detail->Note = QStringLiteral("detail %1").arg(i);
    }
    for (int i = 0; i < 3; ++i) {
        auto* f = new TFileItem;
        f->FileName = QStringLiteral("f%1.txt").arg(i);
        // The cast comes before the shift because shifting a 32-bit int by 33 is undefined; the
        // sizes run from 8589934592 to 8589934594.
        f->Size = (qint64(1) << 33) + i;
        files->add(f);
    }
    Names->items = {QStringLiteral("a"), QStringLiteral("b")};
    Numbers->items = {1, -2, 2147483647};
    Values->items = {0.25, -1e-7, 1e20};
    auto* entry = new TNested;
    entry->Note = QStringLiteral("in map");
    Map->addOrSetValue(QStringLiteral("k\u00E9y"), entry);
    auto* plainItem = new TNested;
    plainItem->Note = QStringLiteral("in plain list");
    Plain->add(plainItem, true);
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 255));
    // Must follow fill(), which overwrites the whole image; the alpha of 128 makes this the one
    // pixel that is not opaque.
    image.setPixelColor(1, 1, QColor(200, 100, 50, 128));
    Picture->setImage(image);
    Child->Note = QStringLiteral("nested");
    Child->Day = TDate(40000);
}

void registerTestClasses()
{
    static std::once_flag once;
    // A second caller, even on another thread, returns only once the first registration has
    // finished.
    std::call_once(once, [] {
        auto& r = vorn::ClassRegistry::instance();
        r.registerClass<TBox>();
        r.registerClass<TEmpty>();
        r.registerClass<TNamed>();
        r.registerClass<TForm>();
        r.registerClass<TFileItem>();
        r.registerClass<TRichItem>();
        r.registerClass<TNested>();
        r.registerClass<TRich>();
        r.registerClass<TEdges>();
        r.registerClass<vorn::TFont>();
        r.registerClass<vorn::TStringList>();
    });
}

} // namespace ptest
