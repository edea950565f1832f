// Where an upload's body is spooled: the folder of its target, after the checks, and only for the
// operation the contract declares.

#include "server/files/FileService.h"
#include "server/files/UploadSpoolFolder.h"
#include "server/rest/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorn;

TEST(UploadSpoolFolder, TheTargetsFolderAfterTheChecks)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("dir")));
    QFile file(root + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/dir"), root + QStringLiteral("/todir")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/file"), root + QStringLiteral("/tofile")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling")));

    struct Case {
        QString afile;
        QString folder;
    };
    const Case cases[] = {
        {root + QStringLiteral("/dir/new.bin"), root + QStringLiteral("/dir")},
        {root + QStringLiteral("/todir/new.bin"), root + QStringLiteral("/todir")}, // a link to a folder
        {QStringLiteral("/new.bin"), QStringLiteral("/")},
        {QStringLiteral("dir/new.bin"), QString()}, // relative
        {QStringLiteral("./new.bin"), QString()},   // relative, to a folder that is always there
        {QString(), QString()},
        {root + QStringLiteral("/missing/new.bin"), QString()},
        {root + QStringLiteral("/file/new.bin"), QString()},
        {root + QStringLiteral("/fifo/new.bin"), QString()},
        {root + QStringLiteral("/tofile/new.bin"), QString()},
        {root + QStringLiteral("/dangling/new.bin"), QString()},
        {root + QStringLiteral("/dir") + QChar(0) + QStringLiteral("/new.bin"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afile.toStdString());
        EXPECT_EQ(uploadSpoolFolder({{QStringLiteral("afile"), c.afile}}), c.folder);
    }
    EXPECT_EQ(uploadSpoolFolder({}), QString());
}

// The hook reaches the upload through the contract's declaration, so renaming the operation fails
// here (and at start) instead of spooling to the temporary folder without a word.
TEST(UploadSpoolFolder, IsTheFileServiceUploadsHook)
{
    registerUploadSpoolFolder();
    const auto hooks = rest::ServiceRegistry::instance().spoolFolderHooks();
    const QString key = QStringLiteral("fileservice/uploadfile");
    ASSERT_TRUE(hooks.contains(key));
    EXPECT_EQ(hooks.value(key)({{QStringLiteral("afile"), QStringLiteral("/x.bin")}}), QStringLiteral("/"));
}
