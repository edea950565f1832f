#include "FileServiceImplementation.h"

#include "FileEntries.h"

#include "logging/LogTest.h"
#include "server/rest/RestOperationContext.h"
#include "server/rest/ServiceRegistry.h"

#include "core/ClassRegistry.h"
#include "core/DateTimeText.h"
#include "core/ExePath.h"
#include "core/ValueTypes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr qint64 kBlockSize = 1024 * 1024;

// Objects made for the answer live until it is written.
template <class T>
T* managed(T* object)
{
    if (auto* context = rest::RestOperationContext::current())
        context->managedObjects().add(object);
    return object;
}

// Targets being uploaded to: a second upload to the same file fails while the first runs.
class UploadTargets {
public:
    bool enter(const QString& path)
    {
        std::lock_guard guard(m_lock);
        return m_paths.insert(path).second;
    }
    void leave(const QString& path)
    {
        std::lock_guard guard(m_lock);
        m_paths.erase(path);
    }

private:
    std::mutex m_lock;
    std::unordered_set<QString> m_paths;
};

UploadTargets& uploadTargets()
{
    static UploadTargets* targets = new UploadTargets;
    return *targets;
}

// The file an upload to path writes: a link's target, else the path itself, made absolute.
QString uploadTarget(const QString& path)
{
    QFileInfo info(path);
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.symLinkTarget() : canonical;
    }
    return info.absoluteFilePath();
}

// A file written next to its target and put in its place once whole.
class UploadFile {
public:
    UploadFile(const QString& afile, const QString& target) : m_afile(afile), m_target(target)
    {
        const QFileInfo info(target);
        const QString folder = info.absolutePath();
        for (int attempt = 0; m_fd < 0; ++attempt) {
            m_temp = folder + QStringLiteral("/.") + info.fileName()
                + QStringLiteral(".upload-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
            m_fd = ::open(QFile::encodeName(m_temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && (errno != EEXIST || attempt > 8))
                throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(m_afile, files::errorText(errno)));
        }
        // A replaced file keeps its permissions.
        struct stat st {};
        if (::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(m_fd, st.st_mode & 07777);
    }

    ~UploadFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_done)
            ::unlink(QFile::encodeName(m_temp).constData());
    }

    void write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, std::size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(m_afile, files::errorText(n < 0 ? errno : ENOSPC)));
            data += n;
            size -= n;
        }
    }

    void commit()
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(m_afile, files::errorText(errno)));
        if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(m_afile, files::errorText(errno)));
        m_done = true;
    }

private:
    QString m_afile;
    QString m_target;
    QString m_temp;
    int m_fd = -1;
    bool m_done = false;
};

void writeUpload(QIODevice* astream, const QString& afile)
{
    if (!astream)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". There is no request body").arg(afile));
    if (afile.isEmpty())
        throw EFCreateError(QStringLiteral("Cannot create file \"\". %1").arg(files::errorText(ENOENT)));
    const QString target = uploadTarget(afile);
    if (QFileInfo(target).isDir())
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(afile, files::errorText(EISDIR)));
    if (!uploadTargets().enter(target))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". The file is being written by another request").arg(afile));
    struct Leave {
        QString path;
        ~Leave() { uploadTargets().leave(path); }
    } leave{target};

    UploadFile file(afile, target);
    const qint64 declared = astream->isSequential() ? astream->size() : astream->size() - astream->pos();
    std::unique_ptr<char[]> block(new char[kBlockSize]);
    qint64 total = 0;
    for (;;) {
        const qint64 n = astream->read(block.get(), kBlockSize);
        if (n < 0)
            throw EInOutError(QStringLiteral("The request body broke off"));
        if (n == 0)
            break;
        file.write(block.get(), n);
        total += n;
    }
    if (declared > 0 && total != declared)
        throw EInOutError(QStringLiteral("The request body broke off"));
    file.commit();
}

void fillTimes(TbsFile* r, const files::PathFacts& f)
{
    r->FsvWriteTime = TDateTime(f.writeTime);
    r->FsvAccessTime = TDateTime(f.accessTime);
    r->FsvCreateTime = TDateTime(f.createTime);
}

QString joinDataDir(QString folder, QString name)
{
    folder.replace(u'\\', u'/');
    name.replace(u'\\', u'/');
    const bool folderEnds = folder.endsWith(u'/');
    const bool nameBegins = name.startsWith(u'/');
    if (folderEnds && nameBegins)
        return folder + name.mid(1);
    if (!folderEnds && !nameBegins)
        return folder + u'/' + name;
    return folder + name;
}

} // namespace

QString fntoURL(const QString& afn)
{
    QString out = afn;
    QString dir = FileServiceDataDir();
    dir.replace(u'\\', u'/');
    if (!dir.isEmpty()) {
        const qsizetype at = out.indexOf(dir, 0, Qt::CaseInsensitive);
        if (at >= 0)
            out.replace(at, dir.size(), FileServiceURL());
    }
    out.replace(u'\\', u'/');
    return out;
}

void registerFileServiceImplementation()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerFileServiceContract();
        rest::RegisterServiceType<TFileService>();
    });
}

TFileService::TFileService(QObject* parent) : IFileService(parent) {}

TFileService::~TFileService() = default;

TbsFile* TFileService::GetFile(const QString& afile)
{
    TbsFile* r = managed(create<TbsFile>());
    r->FsvCheckTime = TDateTime(files::localNowDays());
    const files::PathFacts f = files::factsOf(afile);
    if (files::isFile(f)) {
        r->Fattr = f.attr;
        r->FIsDir = false;
        fillTimes(r, f);
        r->FSize = f.size;
        r->FFullfn = afile;
        r->fExists = true;
        r->FCheckTimeS = DateTimeToStr(r->FsvCheckTime.value);
        r->FWriteTimeS = DateTimeToStr(r->FsvWriteTime.value);
        r->FAccessTimeS = DateTimeToStr(r->FsvAccessTime.value);
        r->FCreateTimeS = DateTimeToStr(r->FsvCreateTime.value);
    } else if (f.exists && f.isDir) {
        r->FIsDir = true;
        r->Fattr = f.attr;
        fillTimes(r, f);
        r->FWriteTimeS = DateTimeToStr(r->FsvWriteTime.value);
        r->FAccessTimeS = DateTimeToStr(r->FsvAccessTime.value);
        r->FCreateTimeS = DateTimeToStr(r->FsvCreateTime.value);
        r->FSize = files::folderFilesSize(afile);
        r->FFullfn = afile;
        r->fExists = true;
    }
    return r;
}

tbsFileList* TFileService::listing(const QString& apath, const QString& amask, bool recurse, bool folders)
{
    tbsFileList* list = managed(create<tbsFileList>());
    const files::PathFacts f = files::factsOf(apath);
    list->FExists = f.resolves && f.isDir;
    if (!list->FExists)
        return list;
    if (folders)
        list->FChecktime = TDateTime(files::localNowDays());
    const files::FileMask mask(amask.isEmpty() ? QStringLiteral("*.*") : amask);
    QStringList paths;
    files::walkFolder(apath, mask, recurse, folders, [&](const QString& path) { paths.append(path); });
    list->Froot = apath;
    tLogTest* log = ostel(this);
    for (const QString& path : paths) {
        log->Send(QVariant(path), vornNormal);
        TbsFile* record = GetFile(path);
        log->Send(QVariant(record->FFullfn), static_cast<const QObject*>(record), vornNormal);
        list->Ffiles->add(record);
    }
    return list;
}

tbsFileList* TFileService::GetFiles(const QString& apath, const QString& amask, bool recurse)
{
    ostel(this)->Send(QStringLiteral("GetFiles"), QVariant(apath), vornNormal);
    return listing(apath, amask, recurse, false);
}

tbsFileList* TFileService::GetFolders(const QString& apath, bool recurse)
{
    return listing(apath, QString(), recurse, true);
}

TbsFile* TFileService::RenameFile(const QString& afile, const QString& aNewFile)
{
    try {
        if (!files::isFileThroughLinks(files::factsOf(afile)))
            return nullptr;
        if (::renameat2(AT_FDCWD, QFile::encodeName(afile).constData(), AT_FDCWD, QFile::encodeName(aNewFile).constData(),
                        RENAME_NOREPLACE)
            != 0)
            return nullptr;
        return GetFile(aNewFile);
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("rename file ") + afile, QVariant(exceptionMessage(e)), vornError);
        return nullptr;
    }
}

bool TFileService::DeleteFile(const QString& afile)
{
    try {
        if (!files::isFileThroughLinks(files::factsOf(afile)))
            return false;
        return ::unlink(QFile::encodeName(afile).constData()) == 0;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("DeleteFile ") + afile, QVariant(exceptionMessage(e)), vornError);
        return false;
    }
}

TbsFile* TFileService::CreateTextFile(const QString& afile, const QString& acontent)
{
    try {
        QSaveFile file(afile);
        file.setDirectWriteFallback(true);
        if (!file.open(QIODevice::WriteOnly))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(afile, file.errorString()));
        const QByteArray bytes = acontent.toUtf8();
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(afile, file.errorString()));
        return managed(GetFile(afile));
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("CreateTextFile ") + afile, QVariant(exceptionMessage(e)), vornError);
        return nullptr;
    }
}

TbsFile* TFileService::CreateDir(const QString& apath)
{
    try {
        if (apath.isEmpty())
            throw EInOutError(QStringLiteral("Invalid path"));
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(apath).toStdString()), ec);
        if (ec)
            throw EInOutError(QString::fromLocal8Bit(ec.message().c_str()));
        return GetFile(apath);
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("Create Directory ") + apath, QVariant(exceptionMessage(e)), vornError);
        return nullptr;
    }
}

QIODevice* TFileService::DownloadFile(const QString& afile)
{
    if (!files::isFileThroughLinks(files::factsOf(afile)))
        return nullptr;
    auto* file = managed(new QFile(afile));
    if (!file->open(QIODevice::ReadOnly)) {
        ostel(this)->error(QStringLiteral("Downloadfile ") + afile, QVariant(file->errorString()), vornError);
        return managed(new QBuffer);
    }
    return file;
}

QString TFileService::GetServerDir()
{
    QString guid;
    if (auto* context = rest::RestOperationContext::current())
        guid = context->header(u"wsg");
    ostel(this)->Send(QStringLiteral("GUID from rest server"), QVariant(guid), vornNormal);
    return exeDir();
}

bool TFileService::Uploadfile(QIODevice* astream, const QString& afile)
{
    try {
        writeUpload(astream, afile);
        return true;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("Uploadfile ") + afile, QVariant(exceptionMessage(e)), vornError);
        return false;
    }
}

TBsFilePath* TFileService::UploadfileAUtoName(QIODevice* astream, const QString& aExt)
{
    TBsFilePath* r = managed(create<TBsFilePath>());
    if (aExt.contains(u'/') || aExt.contains(u'\\') || aExt.contains(QChar(0))) {
        ostel(this)->error(QStringLiteral("UploadfileAUtoName ") + aExt, QVariant(QStringLiteral("The extension may not name a folder")), vornError);
        r->FError = QStringLiteral("Error");
        return r;
    }
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!aExt.contains(u'.'))
        name += u'.';
    name += aExt;
    const QString path = joinDataDir(FileServiceDataDir(), name);
    if (Uploadfile(astream, path)) {
        r->FFullFN = path;
        r->FURL = fntoURL(path);
    } else {
        r->FError = QStringLiteral("Error");
    }
    return r;
}

} // namespace vorn
