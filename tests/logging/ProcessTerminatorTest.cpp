// The "quit" command's walk over the process list, with the ending of processes recorded instead
// of done, on children of this test started under a name no other program has.

#include "logging/ProcessTerminator.h"

#include "core/ExePath.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

struct SelfReached {};

// Walks like the platform's terminator; records whom it would end.
class RecordingTerminator : public tProcTerminator {
public:
    QList<pid_t> killed;

protected:
    void kill(pid_t pid) override { killed.append(pid); }
    [[noreturn]] void exitSelf() override { throw SelfReached(); }
};

} // namespace

TEST(ProcessTerminator, TakesTheProcessesOfTheNameAndUserInListOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = uniqueName(QStringLiteral("vic"));
    const QString path = executableCopy(QStringLiteral(VORN_LOGGING_CHILD), dir.path(), name);
    ASSERT_FALSE(path.isEmpty());
    // Two of this user, and, when the test runs as root, one of another user under the same name.
    const bool root = ::geteuid() == 0;
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* arg : {"idle", "idle", "other-user"}) {
        if (!root && arg == std::string("other-user"))
            continue;
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(path, {QString::fromLatin1(arg)});
        ASSERT_TRUE(children.back()->waitForStarted());
    }
    // Each under its name, the other user's once it has become that user.
    ASSERT_TRUE(waitFor([&] {
        for (size_t i = 0; i < children.size(); ++i) {
            const pid_t pid = pid_t(children[i]->processId());
            if (tProcTerminator::exeNameOf(pid) != name
                || (i == 2 && QFileInfo(QStringLiteral("/proc/%1").arg(pid)).ownerId() == ::geteuid()))
                return false;
        }
        return true;
    }, 30000));

    RecordingTerminator terminator;
    EXPECT_NO_THROW(terminator.TerminateByName(name.toUpper())) << "this process has another name";
    QList<pid_t> expected{pid_t(children[0]->processId()), pid_t(children[1]->processId())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(terminator.killed, expected);

    // Under its own name the walk ends at this process; what it took before has that name.
    RecordingTerminator self;
    const QString own = QFileInfo(exeFilePath()).fileName();
    EXPECT_THROW(self.TerminateByName(own.toLower() == own ? own.toUpper() : own.toLower()), SelfReached);
    for (pid_t pid : self.killed) {
        EXPECT_LT(pid, ::getpid());
        EXPECT_EQ(tProcTerminator::exeNameOf(pid), own);
    }

    for (const auto& child : children) {
        child->kill();
        child->waitForFinished(5000);
    }
}
