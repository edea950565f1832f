#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>

namespace vorn::files {

// An open descriptor, closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A new file's content, written in the folder of the file it is for. Unnamed while it is written
// (name empty) where the file system allows it; else a hidden name of its own, removed unless it
// is put in place.
class TempFile {
public:
    // Opens one in the folder open as folderFd; raises EFCreateError naming afile.
    TempFile(int folderFd, const QString& afile);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd.get(); }
    // Takes another unnamed file of the same file system (a spooled body) as the content instead.
    void adopt(Fd content);
    // Makes it the folder's entry name, replacing what is there (after writing it to the disk).
    void putInPlace(const QByteArray& name, const QString& afile);

private:
    int m_folder;
    Fd m_fd;
    QByteArray m_name;
};

// Writes the new content of a file; raises what fails (the target keeps its old content).
using ContentWriter = std::function<void(TempFile& file)>;

// Gives the file a client names new content, keeping what it is: a symbolic link is written
// through to the file it names and stays a link; an existing file keeps its owner, group and mode;
// a file with more than one name is rewritten in place, so every name sees the new content. The
// content is written whole first, so a failure (a cut body, a full disk) leaves the old content.
// Refused, with EFCreateError, before anything is written: a path that names no file, a folder,
// a FIFO, socket or device, a link loop, a missing folder, and a file another upload is writing.
void replaceContent(const QString& afile, const ContentWriter& write);

} // namespace vorn::files
