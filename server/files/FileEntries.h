#pragma once

#include "core/VornException.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace vorn {

// A file or folder operation of the operating system failed.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// A file could not be made or opened, or its bytes not written.
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// A file-name mask that cannot be read.
class EMaskException : public Exception {
public:
    using Exception::Exception;
};

namespace files {

// Attribute bits of the answers.
constexpr int faReadOnly = 1;
constexpr int faHidden = 2;
constexpr int faDirectory = 16;
constexpr int faArchive = 32;

// A client's path as the file system's bytes (names are bytes: see decodeFileName). False when
// the text names no file: it holds U+0000 or a surrogate that stands for no byte.
bool nativePath(const QString& path, QByteArray& out);

// What the system says of a path.
struct PathFacts {
    bool exists = false;   // the path itself exists (a dangling link too)
    bool resolves = false; // it leads somewhere through links
    bool isDir = false;    // a folder, through links
    bool isLink = false;   // the path itself is a symbolic link
    unsigned type = 0;     // S_IFMT bits, through links (a dangling link: S_IFLNK)
    qint64 size = -1;      // -1 when it cannot be read (a dangling link)
    int attr = 0;
    double writeTime = 0;  // local time, days since 1899-12-30
    double accessTime = 0;
    double createTime = 0; // birth time, else last status change
};

// Facts of a path; a path that names no file (nativePath) does not exist.
PathFacts factsOf(const QString& path);
// Facts of the entry name of the folder open as dirfd; hidden by the name text.
PathFacts factsAt(int dirfd, const char* name, QStringView nameText);

// The path itself names something that is no folder (a dangling link counts).
inline bool isFile(const PathFacts& f)
{
    return f.exists && !f.isDir;
}

// The path leads to something that is no folder.
inline bool isFileThroughLinks(const PathFacts& f)
{
    return f.resolves && !f.isDir;
}

// The path leads to a FIFO, socket or device: never opened, replaced or moved for a client.
bool isSpecial(const PathFacts& f);

// The text of an error number, in the system's words.
QString errorText(int error);

// Seconds and nanoseconds since 1970 as local time in days since 1899-12-30, to the millisecond.
double localDays(qint64 seconds, qint64 nanoseconds);
// The current local time in days since 1899-12-30, to the millisecond.
double localNowDays();

// A file-name mask: "*.*" and "" match every name; otherwise "*" any run, "?" one character,
// "[set]" one character of the set (ranges "a-z", "!" or "^" first negates); letter case ignored.
class FileMask {
public:
    explicit FileMask(const QString& mask); // raises EMaskException for an unclosed set
    bool matches(QStringView name) const;

private:
    struct Token {
        enum Kind { Literal, AnyRun, AnyOne, Set };
        Kind kind = Literal;
        char32_t ch = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };
    bool matchFrom(const std::vector<char32_t>& name, std::size_t ni, std::size_t ti) const;
    bool m_all = false;
    std::vector<Token> m_tokens;
};

// folder + name with one "/" between them (none added after a trailing "/" or "\").
QString childPath(const QString& folder, const QString& name);
// Whether a name put after folder takes a "/" first: not after nothing, "/" or "\".
bool wantsSlash(const QString& folder);

} // namespace files
} // namespace vorn
