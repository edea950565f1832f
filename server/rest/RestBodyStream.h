#pragma once

#include <QByteArray>
#include <QIODevice>

namespace vorn::rest {

class RequestBody;

// The raw request body as a sequential, read-only device. The transport has received the body
// whole before the operation runs (spooled to an unnamed file, see RequestBody), so reads never
// wait on the client. size() is the body's size. Valid during the operation only; the framework
// owns it.
class RestBodyStream : public QIODevice {
    Q_OBJECT
public:
    explicit RestBodyStream(RequestBody& body, QObject* parent = nullptr);
    ~RestBodyStream() override;

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 size() const override;
    qint64 bytesAvailable() const override;

    // Writes the rest of the body at fd's offset (an open file's handle), in the kernel
    // (copy_file_range from the spool file, else sendfile); the bytes written, or -1 with
    // errorString() telling why.
    qint64 copyTo(int fd);

    // Adopts the spooled body as the file `name` in the folder dirfd, without copying a byte:
    // linkat of the spool's O_TMPFILE file. The new file has mode 0600 and the server's owner:
    // set what it must keep (fchmod/fchown on the target) after. Fails, with errorString() and
    // errno telling why, when the body was not spooled as an O_TMPFILE file, when dirfd is on
    // another file system (EXDEV), or when name exists (EEXIST): link under a fresh temporary
    // name and rename() it over the target, or copy with copyTo(). Nothing is read: the stream's
    // position stays.
    bool linkInto(int dirfd, const QByteArray& name);

    // The spooled body's own unnamed (O_TMPFILE) file, for a caller that adopts it another way
    // (a dup of it, linked later); -1 when the body is not such a file. Owned by the body: dup it
    // to keep it. Its folder (to check the file system) is spoolFolder(). Mode 0600.
    int spoolDescriptor() const;
    QString spoolFolder() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    RequestBody& m_body;
};

} // namespace vorn::rest
