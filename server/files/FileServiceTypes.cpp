/*
 * Constructs the file service's answer objects and parses a record's time texts on request, so a
 * getter follows its text field and not the TDateTime field beside it.
 */
#include "FileServiceTypes.h"

#include "core/DateTimeText.h"

namespace vorn {

TbsFile::TbsFile(QObject* parent) : TAO(parent) {}

TbsFile::~TbsFile() = default;

TDateTime TbsFile::WriteTime() const
{
    return TDateTime(StrToDateTime(FWriteTimeS));
}

TDateTime TbsFile::AccessTime() const
{
    return TDateTime(StrToDateTime(FAccessTimeS));
}

TDateTime TbsFile::CreateTime() const
{
    return TDateTime(StrToDateTime(FCreateTimeS));
}

TDateTime TbsFile::Checktime() const
{
    return TDateTime(StrToDateTime(FCheckTimeS));
}

TbsFileObjectList::TbsFileObjectList(QObject* parent) : taObjectList<TbsFile>(false, parent) {}

TbsFileObjectList::~TbsFileObjectList() = default;

// The list gets no QObject parent, so nothing but the destructor's delete frees it.
tbsFileList::tbsFileList(QObject* parent) : TAO(parent), Ffiles(new TbsFileObjectList) {}

tbsFileList::~tbsFileList()
{
    // Frees the list object alone; its records outlive it and need another owner.
    delete Ffiles;
}

QObjectList tbsFileList::fileObjects() const
{
    return Ffiles->items();
}

TBsFilePath::TBsFilePath(QObject* parent) : TAO(parent) {}

TBsFilePath::~TBsFilePath() = default;

} // namespace vorn
