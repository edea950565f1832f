/*
 * Finds processes by executable name through /proc and kills those that belong to the same user.
 * TerminateByName takes the pids in ascending order and checks owner and name before it calls kill
 * or exitSelf, which are virtual so that a subclass can replace the ending itself.
 * processTerminator hands out the replacement held in an atomic pointer, or else a static platform
 * instance.
 */
#include "ProcessTerminator.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

// Null means the platform's terminator. The pointer is not owned, so a replacement must outlive
// its use.
std::atomic<IProcessTerminator*> g_terminator{nullptr};

// The process's owner as /proc shows it; false when it cannot be read.
bool ownerOf(pid_t pid, uid_t& uid)
{
    struct stat st { };
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) != 0)
        return false;
    uid = st.st_uid;
    return true;
}

} // namespace

QString tProcTerminator::exeNameOf(pid_t pid)
{
    char buf[PATH_MAX];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink adds no terminating zero, hence the length n is passed on below.
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    QString path = QString::fromLocal8Bit(buf, n);
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return QFileInfo(path).fileName();
}

QList<pid_t> tProcTerminator::pids()
{
    QList<pid_t> result;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const qlonglong pid = name.toLongLong(&ok);
        // Skips entries that are no process, such as "self" or "meminfo".
        if (ok && pid > 0)
            result.append(pid_t(pid));
    }
    std::sort(result.begin(), result.end());
    return result;
}

void tProcTerminator::TerminateByName(const QString& exeName)
{
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    for (const pid_t pid : pids()) {
        if (pid == 1)
            continue;
        uid_t owner;
        // Also skips a process that ended after the listing, since its directory is gone.
        if (!ownerOf(pid, owner) || owner != user)
            continue;
        if (exeNameOf(pid).compare(exeName, Qt::CaseInsensitive) != 0)
            continue;
        // exitSelf does not return, so matching processes with higher pids are left alone.
        if (pid == self)
            exitSelf();
        kill(pid);
    }
    if (exeNameOf(self).compare(exeName, Qt::CaseInsensitive) == 0)
        exitSelf();
}

void tProcTerminator::kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
}

void tProcTerminator::exitSelf()
{
    ::_exit(0);
}

IProcessTerminator* processTerminator()
{
    static tProcTerminator platform;
    IProcessTerminator* current = g_terminator.load(std::memory_order_acquire);
    return current ? current : &platform;
}

IProcessTerminator* setProcessTerminator(IProcessTerminator* terminator)
{
    return g_terminator.exchange(terminator, std::memory_order_acq_rel);
}

} // namespace vorn
