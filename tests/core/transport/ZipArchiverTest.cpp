// Zip unpacking: archives made at test time with bsdtar (ordinary ones) and python3's zipfile
// (crafted entry names), unpacked inside the test folder.

#include "core/transport/ZipArchiver.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString folder(const QString& relative)
{
    const QString path = bvtest::testPath(relative);
    QDir().mkpath(path);
    return path;
}

// Every path under the folder, relative to it, sorted.
QStringList tree(const QString& root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

using Members = QList<std::pair<QString, QByteArray>>;

// Zips of the given members (name, content), written by python3's zipfile with the names as
// they are, all in one run; returns their paths.
QStringList craftedZips(const QList<std::pair<QString, Members>>& archives)
{
    QString script = QStringLiteral("import zipfile\n");
    QStringList paths;
    for (const auto& [name, members] : archives) {
        const QString path = bvtest::testPath(QStringLiteral("archives/") + name);
        QDir().mkpath(QFileInfo(path).path());
        script += QStringLiteral("z = zipfile.ZipFile('%1', 'w')\n").arg(path);
        for (const auto& [member, content] : members)
            script += QStringLiteral("z.writestr(zipfile.ZipInfo('%1'), b'%2')\n").arg(member, QString::fromLatin1(content));
        script += QStringLiteral("z.close()\n");
        paths.append(path);
    }
    EXPECT_TRUE(run(QStringLiteral("python3"), { QStringLiteral("-c"), script }));
    return paths;
}

QString craftedZip(const QString& name, const Members& members)
{
    return craftedZips({ { name, members } }).first();
}

class ZipArchiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString source = folder(QStringLiteral("source"));
        for (const char* file : { "a/b.txt", "_MACOSX/a", "__MACOSX/a", "dir/.DS_Store", "dir/keep.txt" }) {
            const QString path = source + QLatin1Char('/') + QLatin1String(file);
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(bvtest::writeFile(path, QByteArray("content of ") + file));
        }
        m_archive = bvtest::testPath(QStringLiteral("archives/plain.zip"));
        QDir().mkpath(QFileInfo(m_archive).path());
        ASSERT_TRUE(run(QStringLiteral("bsdtar"), { QStringLiteral("--format"), QStringLiteral("zip"),
                                                    QStringLiteral("-cf"), m_archive, QStringLiteral("-C"), source,
                                                    QStringLiteral("a"), QStringLiteral("_MACOSX"),
                                                    QStringLiteral("__MACOSX"), QStringLiteral("dir") }));
    }

    QString m_archive;
};

} // namespace

TEST_F(ZipArchiverTest, UnpacksEntriesUnderTheDestination)
{
    const QString destination = bvtest::testPath(QStringLiteral("x"));
    QString error = QStringLiteral("untouched");
    ASSERT_TRUE(ZipArchiver::unpackZip(m_archive, destination, false, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(bvtest::readFile(destination + QStringLiteral("/a/b.txt")), "content of a/b.txt");
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/a")).isDir());
    EXPECT_EQ(tree(destination),
              (QStringList { "_MACOSX", "_MACOSX/a", "__MACOSX", "__MACOSX/a", "a", "a/b.txt", "dir",
                             "dir/.DS_Store", "dir/keep.txt" }));
}

TEST_F(ZipArchiverTest, MacMetadataIsLeftOutOnlyWhenAsked)
{
    const QString destination = bvtest::testPath(QStringLiteral("x"));
    QString error;
    ASSERT_TRUE(ZipArchiver::unpackZip(m_archive, destination, true, error)) << error.toStdString();
    EXPECT_EQ(tree(destination), (QStringList { "a", "a/b.txt", "dir", "dir/keep.txt" }));
}

TEST_F(ZipArchiverTest, EntriesReachingOutsideAreRefusedBeforeAnythingIsCreated)
{
    const QStringList names { "../evil", "/abs/evil", "a/../../out/evil", "a/../../../out/evil" };
    QList<std::pair<QString, Members>> archives;
    for (int i = 0; i < names.size(); ++i)
        archives.append({ QStringLiteral("evil%1.zip").arg(i), { { "ok.txt", "fine" }, { names[i], "bad" },
                                                                { "after.txt", "late" } } });
    const QStringList paths = craftedZips(archives);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QString work = folder(QStringLiteral("work"));
        const QString destination = work + QStringLiteral("/x");
        QString error;
        EXPECT_FALSE(ZipArchiver::unpackZip(paths[i], destination, false, error));
        EXPECT_EQ(error, QStringLiteral("Failed to extract file %1/%2").arg(destination, names[i]));
        EXPECT_EQ(tree(work), (QStringList { "x", "x/ok.txt" }));
        EXPECT_EQ(tree(bvtest::testRoot()).filter(QStringLiteral("out")), QStringList());
        EXPECT_FALSE(QFileInfo::exists(bvtest::testPath(QStringLiteral("evil"))));
        QDir(work).removeRecursively();
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
}

TEST_F(ZipArchiverTest, AnEntryBelowALinkOfTheSameArchiveIsRefused)
{
    const QString outside = folder(QStringLiteral("outside"));
    const QString archive = bvtest::testPath(QStringLiteral("archives/through-link.zip"));
    QDir().mkpath(QFileInfo(archive).path());
    // A link entry (Unix mode 0120777) to the outside folder, then entries below it.
    const QString script = QStringLiteral("import zipfile\n"
                                          "z = zipfile.ZipFile('%1', 'w')\n"
                                          "link = zipfile.ZipInfo('link')\n"
                                          "link.create_system = 3\n"
                                          "link.external_attr = 0o120777 << 16\n"
                                          "z.writestr(link, '%2')\n"
                                          "z.writestr(zipfile.ZipInfo('link/sub/evil'), b'bad')\n"
                                          "z.writestr(zipfile.ZipInfo('link/evil'), b'bad')\n"
                                          "z.close()\n")
                               .arg(archive, outside);
    ASSERT_TRUE(run(QStringLiteral("python3"), { QStringLiteral("-c"), script }));

    const QString destination = bvtest::testPath(QStringLiteral("x"));
    QString error;
    EXPECT_FALSE(ZipArchiver::unpackZip(archive, destination, false, error));
    EXPECT_EQ(error, QStringLiteral("Failed to extract file %1/link/sub/evil").arg(destination));
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/link")).isSymLink());
    EXPECT_EQ(tree(outside), QStringList());
}

TEST_F(ZipArchiverTest, NamesThatOnlyLookLikeParentsAreWritten)
{
    const QString archive = craftedZip(QStringLiteral("dots.zip"), { { "a/..b", "one" }, { "..c", "two" } });
    const QString destination = bvtest::testPath(QStringLiteral("x"));
    QString error;
    ASSERT_TRUE(ZipArchiver::unpackZip(archive, destination, false, error)) << error.toStdString();
    EXPECT_EQ(tree(destination), (QStringList { "..c", "a", "a/..b" }));
}

TEST_F(ZipArchiverTest, OpeningAndHeaderFailuresGiveLibarchivesText)
{
    const QString missing = bvtest::testPath(QStringLiteral("archives/missing.zip"));
    QString error;
    EXPECT_FALSE(ZipArchiver::unpackZip(missing, bvtest::testPath(QStringLiteral("x")), false, error));
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();

    // The second entry's local header is damaged: the first stays, then the walk fails.
    const QString archive = craftedZip(QStringLiteral("damaged.zip"), { { "one.txt", "first" }, { "two.txt", "second" } });
    QByteArray bytes = bvtest::readFile(archive);
    const qsizetype second = bytes.indexOf("PK\x03\x04", 4);
    ASSERT_GT(second, 0);
    bytes.replace(second, 4, "XXXX");
    ASSERT_TRUE(bvtest::writeFile(archive, bytes));
    const QString destination = bvtest::testPath(QStringLiteral("y"));
    error.clear();
    EXPECT_FALSE(ZipArchiver::unpackZip(archive, destination, false, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.startsWith(QStringLiteral("Failed to"))) << error.toStdString();
    EXPECT_EQ(tree(destination), QStringList { "one.txt" });
}
