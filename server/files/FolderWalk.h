#pragma once

#include "FileEntries.h"

#include <exception>
#include <functional>
#include <vector>

namespace vorn::files {

// One entry met by a walk.
struct Entry {
    QString path;          // the folder as given, "/", the decoded name
    QStringView name;      // the decoded name (a view into path)
    PathFacts facts;       // as factsOf(path) gives them
    qint64 folderSize = 0; // a folder's: the sum of the sizes of the files directly in it, -1 when
                           // they cannot be summed (the folder cannot be opened or read)
};

// What a walk went around, and why, in the system's words: a subfolder it could not open or read
// to its end (its contents, or the rest of them, are left out), or a folder whose files it could
// not sum. Each such folder is reported once.
using Skipped = std::function<void(const QString& why)>;

// Another thread a walk may hand part of its work to: run() starts a job there, wait() returns
// once it has run, with what it threw (or null). One job at a time.
class WalkHelper {
public:
    virtual ~WalkHelper() = default;
    virtual void run(std::function<void()> job) = 0;
    virtual std::exception_ptr wait() = 0;
};

// Walks a folder depth first through descriptors: the entries of a folder in the order the system
// lists them, and the contents of a subfolder where the subfolder is met. Reports, one at a time,
// the files (non-folders, through links) or the folders whose names match the mask. With recurse,
// descends into subfolders but never through a symbolic link. However deep the tree, it keeps at
// most 16 folders open below the first (from the walks' share of the descriptor budget, waiting
// for it up to 5 s) and memory in proportion to the depth: a folder closed on the way down is
// opened again by name, and must still be the one it left (one moved or replaced meanwhile is not
// entered again). A subfolder that cannot be opened or read (no permission, gone, replaced) is
// gone around and reported to skipped. Raises EInOutError when the folder itself cannot be opened
// or read, for a path that names no file, and when the process is out of descriptors or memory.
// With helpers, the facts of a run of entries are asked for on their threads and the caller's at
// once.
void walkEntries(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
                 const std::function<void(const Entry& entry)>& found, const Skipped& skipped,
                 const std::vector<WalkHelper*>& helpers = {});

// The sum of the sizes of the files directly in a folder; -1, and why, when the folder cannot be
// opened or read. Raises EInOutError when the process is out of descriptors or memory.
qint64 folderFilesSize(const QString& folder, QString& why);

// Called, when set, as a walk is about to open a subfolder (to enter it or to sum its files), with
// the path it reports for it; on the walk's thread. For tests, which change the tree there.
using BeforeOpeningFolder = void (*)(const QString& folder);
void setBeforeOpeningFolder(BeforeOpeningFolder hook);

} // namespace vorn::files
