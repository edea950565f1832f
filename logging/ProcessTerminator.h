#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace vorn {

// Ends processes by the file name of their executable, for the logging server's "quit" command.
class IProcessTerminator {
public:
    virtual ~IProcessTerminator() = default;
    // Ends, in process-list order, every process whose executable's file name equals exeName,
    // letter case ignored; reaching the own process ends the program at once with exit code 0.
    virtual void TerminateByName(const QString& exeName) = 0;
};

// The platform's terminator: walks /proc in pid order and takes only processes of the same user,
// never pid 1. Other processes get SIGKILL; the own process ends with _exit(0), without
// finalization. When the own executable has that name and the walk did not meet it, the program
// ends after the walk.
class tProcTerminator : public IProcessTerminator {
public:
    void TerminateByName(const QString& exeName) override;

    // The file name of a process's executable without " (deleted)", or empty when it cannot be
    // read (another user's process, a kernel thread, a process that has ended).
    static QString exeNameOf(pid_t pid);
    // The pids under /proc, in ascending order.
    static QList<pid_t> pids();

protected:
    // Ends another process.
    virtual void kill(pid_t pid);
    // Ends this process.
    [[noreturn]] virtual void exitSelf();
};

// The terminator the "quit" command uses: the platform's unless replaced.
IProcessTerminator* processTerminator();
// Replaces it (null: the platform's again) and answers the one before. Not owned.
IProcessTerminator* setProcessTerminator(IProcessTerminator* terminator);

} // namespace vorn
