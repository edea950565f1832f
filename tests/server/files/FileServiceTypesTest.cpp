// The result classes as objects: what they publish and what their read-only times answer.

#include "TestSupport.h"

#include "server/files/FileServiceTypes.h"

#include "core/ClassRegistry.h"
#include "core/Properties.h"
#include "core/RtlErrors.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vorn;

namespace {

// Joining the names with commas lets one string comparison check both the set and the order: a
// missing, extra or moved property fails the test.
QString published(const QMetaObject* meta)
{
    QStringList names;
    for (const QMetaProperty& p : publishedProperties(meta))
        names << QLatin1String(p.name());
    return names.join(u',');
}

} // namespace

TEST(FileServiceTypes, PublishedPropertiesInTheirOrder)
{
    EXPECT_EQ(published(&TbsFile::staticMetaObject),
              QStringLiteral("info,AOName,AOIcon,svWriteTime,svAccessTime,svCreateTime,svCheckTime,Fullfn,WriteTimeS,"
                             "AccessTimeS,CreateTimeS,Size,attr,Exists,CheckTimeS,IsDir,onClient,downloaded,dlskipped,Error"));
    EXPECT_EQ(published(&tbsFileList::staticMetaObject), QStringLiteral("info,AOName,AOIcon,files,root,Exists,Checktime"));
    EXPECT_EQ(published(&TBsFilePath::staticMetaObject), QStringLiteral("info,AOName,AOIcon,FullFN,URL,Error"));
}

TEST(FileServiceTypes, ReadOnlyTimesParseTheTexts)
{
    std::unique_ptr<TbsFile> f(create<TbsFile>());
    f->FWriteTimeS = QStringLiteral("6/29/2023 2:05:07 PM");
    f->FAccessTimeS = QStringLiteral("6/29/2023");
    f->FCreateTimeS = QStringLiteral("12/30/1899");
    // The value counts days from 12/30/1899, so 6/29/2023 is 45106 and 2:05:07 PM adds 50707 of
    // 86400 seconds, about 0.58689. That fraction has no exact binary form, hence a tolerance of
    // 1e-8 day, less than a millisecond; the whole days below are compared exactly.
    EXPECT_NEAR(f->WriteTime().value, 45106 + (14 * 3600 + 5 * 60 + 7) / 86400.0, 1e-8);
    EXPECT_EQ(f->AccessTime().value, 45106);
    EXPECT_EQ(f->CreateTime().value, 0);
    // A folder's record has no check time text: its time is no date.
    EXPECT_THROW(f->Checktime(), EConvertError);
}

TEST(FileServiceTypes, ConstructionRegistersTheClassesAndTheListHoldsWithoutOwning)
{
    std::unique_ptr<tbsFileList> list(create<tbsFileList>());
    auto* record = create<TbsFile>();
    list->Ffiles->add(record);
    EXPECT_EQ(ClassRegistry::instance().findClass(u"TbsFile"), &TbsFile::staticMetaObject);
    EXPECT_EQ(ClassRegistry::instance().findClass(u"tbsFileList"), &tbsFileList::staticMetaObject);
    EXPECT_EQ(list->fileObjects(), QObjectList{record});
    // The list goes first while the record is still in use. If it owned the record, the next line
    // would read freed memory and the delete after it would free the record twice, so the test has
    // to delete the record itself.
    list.reset();
    EXPECT_EQ(record->GetAOName(), QStringLiteral("(TbsFile)")); // still alive
    delete record;
}
