#pragma once

#include "persistence/TAO.h"
#include "persistence/taObjectList.h"

#include "core/ValueTypes.h"

#include <QList>
#include <QObject>
#include <QString>

namespace vorn {

// One file or folder as the file service describes it. The REST answers carry its fields (TAO's
// first); its published properties carry the same values for the object JSON and the log dumps.
class TbsFile : public TAO {
    Q_OBJECT
    Q_CLASSINFO("Fields",
                "FFullfn=Fullfn,fExists=Exists,fChecktime,FWriteTime,fcreatetime,faccesstime,FSize=Size,Fattr=attr,"
                "FIsDir=IsDir,fonclient=onClient,fDownloaded=downloaded,fError=Error,Fdlskipped=dlskipped,"
                "FWriteTimeS=WriteTimeS,FAccessTimeS=AccessTimeS,FCreateTimeS=CreateTimeS,FCheckTimeS=CheckTimeS,"
                "FsvWriteTime=svWriteTime,FsvAccessTime=svAccessTime,FsvCreateTime=svCreateTime,FsvCheckTime=svCheckTime")
    Q_CLASSINFO("JsonIgnore", "fChecktime,FWriteTime,fcreatetime,faccesstime")
    Q_CLASSINFO("NotPublished", "WriteTime,AccessTime,CreateTime,Checktime")
    Q_PROPERTY(TDateTime svWriteTime MEMBER FsvWriteTime)
    Q_PROPERTY(TDateTime svAccessTime MEMBER FsvAccessTime)
    Q_PROPERTY(TDateTime svCreateTime MEMBER FsvCreateTime)
    Q_PROPERTY(TDateTime svCheckTime MEMBER FsvCheckTime)
    Q_PROPERTY(QString Fullfn MEMBER FFullfn)
    Q_PROPERTY(QString WriteTimeS MEMBER FWriteTimeS)
    Q_PROPERTY(QString AccessTimeS MEMBER FAccessTimeS)
    Q_PROPERTY(QString CreateTimeS MEMBER FCreateTimeS)
    Q_PROPERTY(qint64 Size MEMBER FSize)
    Q_PROPERTY(int attr MEMBER Fattr)
    Q_PROPERTY(bool Exists MEMBER fExists)
    Q_PROPERTY(QString CheckTimeS MEMBER FCheckTimeS)
    Q_PROPERTY(bool IsDir MEMBER FIsDir)
    Q_PROPERTY(bool onClient MEMBER fonclient)
    Q_PROPERTY(bool downloaded MEMBER fDownloaded)
    Q_PROPERTY(bool dlskipped MEMBER Fdlskipped)
    Q_PROPERTY(QString Error MEMBER fError)
    // Public, read-only: the texts read back with the process's format settings; a text that is
    // no date raises the conversion error.
    Q_PROPERTY(TDateTime WriteTime READ WriteTime)
    Q_PROPERTY(TDateTime AccessTime READ AccessTime)
    Q_PROPERTY(TDateTime CreateTime READ CreateTime)
    Q_PROPERTY(TDateTime Checktime READ Checktime)

public:
    Q_INVOKABLE explicit TbsFile(QObject* parent = nullptr);
    ~TbsFile() override;

    TDateTime WriteTime() const;
    TDateTime AccessTime() const;
    TDateTime CreateTime() const;
    TDateTime Checktime() const;

    QString FFullfn;
    bool fExists = false;
    TDateTime fChecktime;
    TDateTime FWriteTime;
    TDateTime fcreatetime;
    TDateTime faccesstime;
    qint64 FSize = 0;
    qint32 Fattr = 0;
    bool FIsDir = false;
    bool fonclient = false;
    bool fDownloaded = false;
    QString fError;
    bool Fdlskipped = false;
    QString FWriteTimeS;
    QString FAccessTimeS;
    QString FCreateTimeS;
    QString FCheckTimeS;
    TDateTime FsvWriteTime;
    TDateTime FsvAccessTime;
    TDateTime FsvCreateTime;
    TDateTime FsvCheckTime;
};

// The records of a listing; it does not own them.
class TbsFileObjectList : public taObjectList<TbsFile> {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "taObjectList<Vorn.FileServiceTypes.TbsFile>")

public:
    Q_INVOKABLE explicit TbsFileObjectList(QObject* parent = nullptr);
    ~TbsFileObjectList() override;
};

// The answer of a listing: the records in listing order, the folder as the client wrote it,
// whether it exists, and when GetFolders listed it. The records are not owned by the list.
class tbsFileList : public TAO {
    Q_OBJECT
    Q_CLASSINFO("Fields", "Ffiles=fileObjects,Froot=root,FExists=Exists,FChecktime=Checktime")
    Q_CLASSINFO("ArrayItems", "files=TbsFile")
    Q_CLASSINFO("NotPublished", "fileObjects")
    Q_PROPERTY(vorn::TbsFileObjectList* files MEMBER Ffiles)
    Q_PROPERTY(QString root MEMBER Froot)
    Q_PROPERTY(bool Exists MEMBER FExists)
    Q_PROPERTY(TDateTime Checktime MEMBER FChecktime)
    Q_PROPERTY(QObjectList fileObjects READ fileObjects)

public:
    Q_INVOKABLE explicit tbsFileList(QObject* parent = nullptr);
    ~tbsFileList() override;

    QObjectList fileObjects() const;

    TbsFileObjectList* Ffiles; // owned
    QString Froot;
    bool FExists = false;
    TDateTime FChecktime;
};

// The answer of an upload with a generated name.
class TBsFilePath : public TAO {
    Q_OBJECT
    Q_CLASSINFO("Fields", "FFullFN=FullFN,FURL=URL,FError=Error")
    Q_PROPERTY(QString FullFN MEMBER FFullFN)
    Q_PROPERTY(QString URL MEMBER FURL)
    Q_PROPERTY(QString Error MEMBER FError)

public:
    Q_INVOKABLE explicit TBsFilePath(QObject* parent = nullptr);
    ~TBsFilePath() override;

    QString FFullFN;
    QString FURL;
    QString FError;
};

} // namespace vorn
