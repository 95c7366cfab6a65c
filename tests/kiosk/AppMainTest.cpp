// App as the kiosk shell meets it: a shared library with one C entry point, linked against Qt
// alone.

#include "tests/kiosk/KioskTestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using EntryPoint = int (*)(int, char**);

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

TEST(AppMainTest, TheEntryPointRunsTheAppWithItsLog)
{
    const QString home = kiosktest::useTestHome();
    void* library = dlopen(BV_KIOSK_APP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<EntryPoint>(dlsym(library, "bvKioskAppMain"));
    ASSERT_NE(entry, nullptr) << dlerror();

    char program[] = "App";
    char silent[] = "-silent";
    char* argv[] = { program, silent, nullptr };
    testing::internal::CaptureStdout();
    EXPECT_EQ(entry(2, argv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The log is set up: its folder made (the file comes with the first record).
    EXPECT_TRUE(QFileInfo(QFileInfo(kiosktest::kioskLogFile(home)).absolutePath()).isDir());
    dlclose(library);
}

TEST(AppMainTest, OnlyTheEntryPointIsExportedAndNoProtobufIsLinked)
{
    const QString library = QStringLiteral(BV_KIOSK_APP_LIBRARY);
    const QString dynamic = run(QStringLiteral("readelf"), { QStringLiteral("-d"), library });
    EXPECT_TRUE(dynamic.contains(QStringLiteral("libQt6Core.so"))) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains(QStringLiteral("protobuf"))) << dynamic.toStdString();

    QStringList exported;
    for (const QString& line : run(QStringLiteral("nm"), { QStringLiteral("-D"), QStringLiteral("--defined-only"), library })
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        exported.append(fields.constLast());
    }
    EXPECT_EQ(exported, QStringList { QStringLiteral("bvKioskAppMain") });

    const QString symbols = run(QStringLiteral("nm"), { QStringLiteral("-D"), QStringLiteral("--undefined-only"), library });
    EXPECT_FALSE(symbols.contains(QStringLiteral("google"))) << "undefined protobuf symbols";
}

} // namespace
