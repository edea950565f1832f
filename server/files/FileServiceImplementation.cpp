/*
 * Answers the file service's calls by turning paths into records, listings, streams and stored
 * files. Single records go through factsOf, record and fill; listings feed the same fill from a
 * folder walk, which runs while the JSON is written if a REST request is current, and before the
 * return otherwise. Text files and uploads both pass through files::replaceContent, which has the
 * whole content before it touches the target. The managed helper ties answer objects to the
 * current request. Exceptions in rename, delete, create and upload are logged and answered as
 * null, false or an error text.
 */
#include "FileServiceImplementation.h"

#include "FileEntries.h"
#include "FileReplace.h"
#include "FolderWalk.h"
#include "ListingRecordText.h"
#include "WalkAhead.h"

#include "logging/LogTest.h"
#include "server/rest/RestBodyStream.h"
#include "server/rest/RestJson.h"
#include "server/rest/RestOperationContext.h"
#include "server/rest/ServiceRegistry.h"

#include "core/ClassRegistry.h"
#include "core/DateTimeText.h"
#include "core/DayNumber.h"
#include "core/ExePath.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"

#include <QBuffer>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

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
    // Without a current request nothing here takes the object, and freeing it is left to the
    // caller.
    if (auto* context = rest::RestOperationContext::current())
        context->managedObjects().add(object);
    return object;
}

void writeAll(int fd, const char* data, qint64 size, const QString& afile)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as a full disk; otherwise the loop would repeat with size
        // unchanged. After a short write the next round goes on with the remaining bytes.
        if (n <= 0)
            throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(afile, files::errorText(n < 0 ? errno : ENOSPC)));
        data += n;
        size -= n;
    }
}

// The request body, whole, as the new content of a file (the body of an upload), written into the
// unnamed file that replaceContent opened in the target's folder. A body already spooled to an
// unnamed file of the same file system can be handed over with TempFile::adopt instead.
void writeBody(QIODevice* astream, files::TempFile& file, const QString& afile)
{
    if (!astream)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". There is no request body").arg(afile));
    // A seekable stream is read from where it stands, so only the rest is expected: size 100 at
    // position 30 declares 70 bytes.
    const qint64 declared = astream->isSequential() ? astream->size() : astream->size() - astream->pos();
    qint64 total = 0;
    if (auto* body = qobject_cast<rest::RestBodyStream*>(astream)) {
        total = body->copyTo(file.fd());
        if (total < 0)
            throw EInOutError(body->errorString());
    } else {
        std::unique_ptr<char[]> block(new char[kBlockSize]);
        for (;;) {
            const qint64 n = astream->read(block.get(), kBlockSize);
            if (n < 0)
                throw EInOutError(QStringLiteral("The request body broke off"));
            if (n == 0)
                break;
            writeAll(file.fd(), block.get(), n, afile);
            total += n;
        }
    }
    // Raising here, inside replaceContent's callback, stops a cut body before the target is
    // touched. A declared length of zero or less is not compared.
    if (declared > 0 && total != declared)
        throw EInOutError(QStringLiteral("The request body broke off"));
}

// The request body's spooled file taken as the new content, where it is an unnamed file of the
// target's file system holding the whole body; false when it must be copied instead.
bool adoptBody(QIODevice* astream, files::TempFile& file)
{
    auto* body = qobject_cast<rest::RestBodyStream*>(astream);
    // Adoption takes the file from its first byte, so a body already read in part has to go
    // through writeBody, as does one with no spool file.
    if (!body || body->pos() != 0 || body->spoolDescriptor() < 0)
        return false;
    // The Fd closes what it holds, so it gets a duplicate and the stream keeps its own descriptor,
    // whether or not the adoption succeeds.
    files::Fd spool(::fcntl(body->spoolDescriptor(), F_DUPFD_CLOEXEC, 0));
    struct stat st {};
    if (!spool || ::fstat(spool.get(), &st) != 0 || st.st_size != body->size())
        return false;
    return file.adopt(std::move(spool));
}

// The query's "afile" read as a file name: its percent-encoded bytes by the name rule, so a name
// that is not UTF-8 reaches its file. The framework's own reading where the query has none.
QString queryFileName(const QString& afile)
{
    const auto* context = rest::RestOperationContext::current();
    if (!context)
        return afile;
    const QString target = context->target();
    const qsizetype mark = target.indexOf(u'?');
    if (mark < 0)
        return afile;
    for (const QString& pair : QStringView(target).sliced(mark + 1).toString().split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        QByteArray key = pair.left(eq < 0 ? pair.size() : eq).toLatin1().replace('+', ' ');
        // The key is compared decoded and without letter case, and the first match decides: a
        // later "afile" pair is not looked at.
        if (QByteArray::fromPercentEncoding(key).toLower() != "afile")
            continue;
        if (eq < 0)
            return afile;
        // "+" becomes a space before the percent decoding, so an encoded plus survives: "a+b%2Bc"
        // gives "a b+c". The other order would turn both into spaces.
        const QByteArray bytes = QByteArray::fromPercentEncoding(encodeText(pair.mid(eq + 1)).replace('+', ' '));
        // The name rule is used only when plain decoding of these bytes gives the very text that
        // was passed in; otherwise the argument stands as it came.
        return decodeText(bytes) == afile ? decodeFileName(bytes) : afile;
    }
    return afile;
}

void fillTimes(TbsFile* r, const files::PathFacts& f)
{
    r->FsvWriteTime = TDateTime(f.writeTime);
    r->FsvAccessTime = TDateTime(f.accessTime);
    r->FsvCreateTime = TDateTime(f.createTime);
}

// Joins with exactly one slash at the seam, after turning backslashes into slashes: "/data/" with
// "/x" and "/data" with "x" both give "/data/x". An empty folder gives "/x".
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

// Back to a new record's values, for the next record of a listing.
void clear(TbsFile* r)
{
    // The streamed listing reuses one record, and fill does not set every field for every kind of
    // entry. A field missing here would carry the previous entry's value into the next one, so a
    // field added to fill belongs here too.
    r->FFullfn.clear();
    r->fExists = false;
    r->fChecktime = {};
    r->FWriteTime = {};
    r->fcreatetime = {};
    r->faccesstime = {};
    r->FSize = 0;
    r->Fattr = 0;
    r->FIsDir = false;
    r->fonclient = false;
    r->fDownloaded = false;
    r->fError.clear();
    r->Fdlskipped = false;
    r->FWriteTimeS.clear();
    r->FAccessTimeS.clear();
    r->FCreateTimeS.clear();
    r->FCheckTimeS.clear();
    r->FsvWriteTime = {};
    r->FsvAccessTime = {};
    r->FsvCreateTime = {};
    r->FsvCheckTime = {};
}

// A listing answered over REST: its records are produced while the answer is written.
class StreamedFileList : public tbsFileList, public rest::JsonItemSource {
public:
    explicit StreamedFileList(std::function<void(rest::JsonItemWriter&)> produce) : m_produce(std::move(produce)) {}
    bool producesItems(QStringView jsonName) const override { return jsonName == u"files"; }
    // Each call runs the producer, and with it the walk, afresh; no records are kept in the list
    // itself.
    void writeItems(QStringView, rest::JsonItemWriter& out) const override { m_produce(out); }

private:
    std::function<void(rest::JsonItemWriter&)> m_produce;
};

} // namespace

// Replaces the first occurrence of the data folder, in any letter case, by the URL prefix: with
// "/data" and "/get", "/data/a.txt" becomes "/get/a.txt". With no data folder set, or none found
// in the name, only the backslashes change.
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

// Keeps the last text of each slot, since neighbouring entries of a listing often share a second.
// The reference returned points into the slot and changes with the next call for that slot, so
// callers copy it.
const QString& TFileService::TimeTexts::text(Slot slot, double days)
{
    // The text tells the date and the second, and leaves the time out at midnight sharp (days before
    // 1899-12-30 count their fraction the other way: not kept).
    Last& last = m_last[slot];
    const auto t = splitDayNumber(days);
    // Written as a negation so that NaN lands here too. The key is set to a value no valid time
    // produces, so the next call formats its text anew.
    if (!(days >= 0) || !t) {
        last.text = DateTimeToStr(days);
        last.key = std::numeric_limits<qint64>::min();
        return last.text;
    }
    // The lowest bit marks midnight sharp, whose text differs from that of the same second's later
    // milliseconds. For 1.0 days the key is 86400 * 2 + 1 = 172801; half a second later it is
    // 172800.
    const qint64 key = *msSinceDayZero(days) / 1000 * 2 + (t->msOfDay == 0 ? 1 : 0);
    // The null test makes an unused slot format its first text whatever its key holds.
    if (last.key != key || last.text.isNull()) {
        last.key = key;
        last.text = DateTimeToStr(days);
    }
    return last.text;
}

TFileService::TFileService(QObject* parent) : IFileService(parent) {}

TFileService::~TFileService() = default;

// A path that does not exist still gets a record, not null. For a folder the sizes of its files
// are summed; when that fails, a warning is logged and the record is answered with size -1.
TbsFile* TFileService::GetFile(const QString& afile)
{
    const files::PathFacts f = files::factsOf(afile);
    qint64 folderSize = 0;
    if (f.exists && f.isDir) {
        QString why;
        folderSize = files::folderFilesSize(afile, why); // -1: its files cannot be summed
        if (folderSize < 0)
            ostel(this)->Send(QVariant(why), vornWarn);
    }
    return record(afile, f, folderSize);
}

// Listings pass their own text cache to share it between records; a single record uses one that
// lasts for this call.
TbsFile* TFileService::record(const QString& afile, const files::PathFacts& f, qint64 folderSize, TimeTexts* texts)
{
    TimeTexts own;
    TbsFile* r = managed(create<TbsFile>());
    fill(r, afile, f, folderSize, texts ? *texts : own);
    return r;
}

void TFileService::fill(TbsFile* r, const QString& afile, const files::PathFacts& f, qint64 folderSize, TimeTexts& t)
{
    // Set before the kind is known, so the record of a path that does not exist still tells when
    // it was looked at.
    r->FsvCheckTime = TDateTime(files::localNowDays());
    // Tests the path itself, so a dangling link is reported as an existing file, with size -1.
    if (files::isFile(f)) {
        r->Fattr = f.attr;
        r->FIsDir = false;
        fillTimes(r, f);
        r->FSize = f.size;
        r->FFullfn = afile;
        r->fExists = true;
        r->FCheckTimeS = t.text(TimeTexts::Check, r->FsvCheckTime.value);
        r->FWriteTimeS = t.text(TimeTexts::Write, r->FsvWriteTime.value);
        r->FAccessTimeS = t.text(TimeTexts::Access, r->FsvAccessTime.value);
        r->FCreateTimeS = t.text(TimeTexts::Create, r->FsvCreateTime.value);
    } else if (f.exists && f.isDir) {
        r->FIsDir = true;
        r->Fattr = f.attr;
        fillTimes(r, f);
        r->FWriteTimeS = t.text(TimeTexts::Write, r->FsvWriteTime.value);
        r->FAccessTimeS = t.text(TimeTexts::Access, r->FsvAccessTime.value);
        r->FCreateTimeS = t.text(TimeTexts::Create, r->FsvCreateTime.value);
        r->FSize = folderSize;
        r->FFullfn = afile;
        r->fExists = true;
    }
}

tbsFileList* TFileService::listing(const QString& apath, const QString& amask, bool recurse, bool folders)
{
    const files::PathFacts f = files::factsOf(apath);
    // A path that leads to no folder, a dangling link included, is answered with an empty list and
    // no error.
    if (!(f.resolves && f.isDir))
        return managed(create<tbsFileList>());
    // Built before any list, so an unclosed set raises here and not in the middle of an answer
    // being written.
    const files::FileMask mask(amask.isEmpty() ? QStringLiteral("*.*") : amask);
    tLogTest* log = ostel(this);
    // A subfolder the walk goes around, or whose files it cannot sum: one warning each.
    const files::Skipped skipped = [log](const QString& why) { log->Send(QVariant(why), vornWarn); };
    const bool streamed = rest::RestOperationContext::current() != nullptr;
    tbsFileList* list = nullptr;
    if (streamed) {
        // Answered over REST: the records are found while the answer is written, one at a time.
        list = managed(create<StreamedFileList>([=](rest::JsonItemWriter& out) {
            // One record serves the whole walk, so memory for records does not grow with the
            // number of entries. Each is cleared, filled and written before the next.
            std::unique_ptr<TbsFile> r(create<TbsFile>());
            TimeTexts texts;
            ListingRecordText text;
            const auto write = [&](const files::Entry& entry) {
                log->Send(QVariant(entry.path), vornNormal);
                clear(r.get());
                fill(r.get(), entry.path, entry.facts, entry.folderSize, texts);
                log->Send(QVariant(r->FFullfn), static_cast<const QObject*>(r.get()), vornNormal);
                text.write(*r, out);
            };
            // A tree is walked ahead of the writing on threads of its own; one folder, usually
            // small, on this thread.
            if (recurse)
                files::walkAhead(apath, mask, recurse, folders, write, skipped);
            else
                files::walkHelped(apath, mask, recurse, folders, write, skipped);
        }));
    } else {
        list = managed(create<tbsFileList>());
    }
    list->FExists = true;
    if (folders)
        list->FChecktime = TDateTime(files::localNowDays());
    list->Froot = apath;
    if (!streamed) {
        TimeTexts texts;
        // With no answer to stream into, the walk finishes before the return, and every entry gets
        // a record of its own because the list keeps them all.
        files::walkEntries(apath, mask, recurse, folders, [&](const files::Entry& entry) {
            log->Send(QVariant(entry.path), vornNormal);
            TbsFile* r = record(entry.path, entry.facts, entry.folderSize, &texts);
            log->Send(QVariant(r->FFullfn), static_cast<const QObject*>(r), vornNormal);
            list->Ffiles->add(r);
        }, skipped);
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
    // The empty mask becomes "*.*" in listing, so every folder name matches.
    return listing(apath, QString(), recurse, true);
}

TbsFile* TFileService::RenameFile(const QString& afile, const QString& aNewFile)
{
    try {
        QByteArray from, to;
        if (!files::nativePath(afile, from) || !files::nativePath(aNewFile, to))
            return nullptr;
        const files::PathFacts f = files::factsOf(afile);
        // Folders, dangling links and links to folders are refused, as are FIFOs, sockets and
        // devices.
        if (!files::isFileThroughLinks(f) || files::isSpecial(f))
            return nullptr;
        // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step, which a
        // separate check beforehand could not guarantee. A symbolic link is itself renamed, not
        // the file it leads to.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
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
        QByteArray native;
        if (!files::nativePath(afile, native) || !files::isFileThroughLinks(files::factsOf(afile)))
            return false;
        // Removes the name itself: for a symbolic link to a file the link goes and the file stays.
        return ::unlink(native.constData()) == 0;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("DeleteFile ") + afile, QVariant(exceptionMessage(e)), vornError);
        return false;
    }
}

TbsFile* TFileService::CreateTextFile(const QString& afile, const QString& acontent)
{
    try {
        // Converted before the target is opened; empty text gives no bytes, and the result is an
        // empty file.
        const QByteArray bytes = acontent.toUtf8();
        files::replaceContent(afile, [&](files::TempFile& file) { writeAll(file.fd(), bytes.constData(), bytes.size(), afile); });
        return managed(GetFile(afile));
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("CreateTextFile ") + afile, QVariant(exceptionMessage(e)), vornError);
        return nullptr;
    }
}

TbsFile* TFileService::CreateDir(const QString& apath)
{
    try {
        QByteArray native;
        if (apath.isEmpty() || !files::nativePath(apath, native))
            throw EInOutError(QStringLiteral("Invalid path"));
        std::error_code ec;
        // Makes missing parent folders too. A folder that already exists is no error, and its
        // record is returned.
        std::filesystem::create_directories(std::filesystem::path(native.toStdString()), ec);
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
    QByteArray native;
    if (!files::nativePath(afile, native))
        return nullptr;
    // Only a regular file is ever opened: a FIFO or a device is answered at once with no content.
    const files::PathFacts f = files::factsOf(afile);
    if (!files::isFileThroughLinks(f) || f.type != S_IFREG)
        return nullptr;
    // The path may have changed since factsOf looked. O_NONBLOCK keeps the open from waiting on a
    // FIFO put there meanwhile, and the fstat below checks what was really opened.
    files::Fd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode))
        return nullptr; // replaced meanwhile
    auto* file = managed(new QFile);
    // Setting the flags to O_RDONLY drops O_NONBLOCK again before the file is handed on for
    // reading.
    if (!fd || ::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0 || !file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString why = fd ? file->errorString() : files::errorText(errno);
        ostel(this)->error(QStringLiteral("Downloadfile ") + afile, QVariant(why), vornError);
        // A file that should have opened but did not is logged and answered with an empty buffer,
        // unlike the null for a path that is refused.
        return managed(new QBuffer);
    }
    // QFile now closes the descriptor; without the release it would be closed twice, the second
    // time perhaps hitting an unrelated file. When the open fails, fd still closes it.
    fd.release();
    return file;
}

QString TFileService::GetServerDir()
{
    QString guid;
    if (auto* context = rest::RestOperationContext::current())
        guid = context->header(u"wsg");
    // The header is only logged; the answer does not depend on it.
    ostel(this)->Send(QStringLiteral("GUID from rest server"), QVariant(guid), vornNormal);
    return exeDir();
}

bool TFileService::Uploadfile(QIODevice* astream, const QString& afile)
{
    // Only this entry point reads the name from the query again; generated names go straight to
    // upload.
    return upload(astream, queryFileName(afile));
}

bool TFileService::upload(QIODevice* astream, const QString& afile)
{
    try {
        files::replaceContent(afile, [&](files::TempFile& file) {
            // Taking over the spooled file saves copying the body; where that is not possible the
            // bytes are copied.
            if (!adoptBody(astream, file))
                writeBody(astream, file, afile);
        });
        return true;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("Uploadfile ") + afile, QVariant(exceptionMessage(e)), vornError);
        return false;
    }
}

TBsFilePath* TFileService::UploadfileAUtoName(QIODevice* astream, const QString& aExt)
{
    TBsFilePath* r = managed(create<TBsFilePath>());
    // Without separators the generated name cannot leave the data folder, and U+0000 would make it
    // name no file.
    if (aExt.contains(u'/') || aExt.contains(u'\\') || aExt.contains(QChar(0))) {
        ostel(this)->error(QStringLiteral("UploadfileAUtoName ") + aExt, QVariant(QStringLiteral("The extension may not name a folder")), vornError);
        r->FError = QStringLiteral("Error");
        return r;
    }
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // "txt" and ".txt" give the same name, and an empty extension leaves a trailing dot.
    if (!aExt.contains(u'.'))
        name += u'.';
    name += aExt;
    const QString path = joinDataDir(FileServiceDataDir(), name);
    if (upload(astream, path)) {
        r->FFullFN = path;
        r->FURL = fntoURL(path);
    } else {
        // The caller gets a record in either case and tells failure by FError; the cause is in the
        // log.
        r->FError = QStringLiteral("Error");
    }
    return r;
}

} // namespace vorn
