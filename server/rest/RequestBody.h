#pragma once

#include "ByteBudget.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vorn::rest {

// A request body as the transport received it: whole, before the request's handler runs, so no
// handler ever waits on a client.
//
// Kinds: None (no body, or one the handler does not read), Memory (a JSON body, read up to its
// limit) and Spool (a raw body, written to an unnamed file in a folder the handler chose: an
// O_TMPFILE file, or where the file system has none, a file whose name is removed at once).
//
// Threads: the connection's I/O side fills it (startMemory/append, openSpool/write) on the
// connection's strand; once the handler is queued, only the handler's thread reads it. Nothing here
// touches a socket.
//
// Failures: append takes from the memory budget and write from the spool budget, each in bytes;
// either returns false when its budget is spent (the client hears 503), write also on a full disk
// or another write error (errno tells). A body cut off by its client is never handed to a handler:
// the connection closes and reset() frees the file and the budget, so nothing is left behind.
class RequestBody {
public:
    enum class Kind { None, Memory, Spool };

    RequestBody() = default;
    ~RequestBody();
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    // ---- I/O side ----
    // A body in memory drawing on budget (may be null: unbounded).
    void startMemory(ByteBudget* budget);
    bool append(const char* data, qint64 size);
    // Opens the spool file in folder, else in fallback; false with errno when neither takes one,
    // or when the process has no descriptor to spare (EMFILE).
    bool openSpool(const QString& folder, const QString& fallback);
    bool write(const char* data, qint64 size);
    // Takes room for bytes of body from the budget at once (a declared length); false, taking
    // nothing, when it has no room.
    bool reserve(qint64 bytes);
    // Frees the file, the bytes and the budget: Kind None again.
    void reset();

    // ---- handler side ----
    Kind kind() const { return m_kind; }
    qint64 size() const { return m_size; }
    // The bytes of a Memory body.
    const QByteArray& bytes() const { return m_memory; }
    // Reads the next bytes; 0 at the end, -1 on a read error.
    qint64 read(char* data, qint64 max);
    bool atEnd() const { return m_readPos >= m_size; }
    // Writes the rest of the body (from the read position) at fd's offset, in the kernel where it
    // can (copy_file_range, then sendfile); the bytes written, or -1 with errno.
    qint64 copyTo(int fd);
    // Gives a spooled body the name `name` in the folder dirfd (linkat of the O_TMPFILE file): the
    // file is then that name, mode 0600 until the caller changes it. False with errno when the body
    // is not an O_TMPFILE spool, when the folder is on another file system (EXDEV), when the name
    // exists (EEXIST: link a temporary name and rename it over the target), or on any other
    // failure; the caller then copies with copyTo.
    bool linkInto(int dirfd, const QByteArray& name);
    // The spool file's descriptor when it is an O_TMPFILE file (linkable), else -1.
    int linkableFd() const { return m_kind == Kind::Spool && m_linkable ? m_fd : -1; }
    // The spool file's folder, empty for other kinds.
    QString spoolFolder() const { return m_folder; }

private:
    bool openIn(const QString& folder);

    Kind m_kind = Kind::None;
    QByteArray m_memory;
    int m_fd = -1;
    bool m_linkable = false; // an O_TMPFILE file
    QString m_folder;
    qint64 m_size = 0;
    qint64 m_readPos = 0;
    ByteBudget* m_budget = nullptr;
    qint64 m_taken = 0;
    bool m_descriptor = false; // one taken from the descriptor budget
};

} // namespace vorn::rest
