// App as the kiosk shell meets it: a shared library with one C entry point, linked against Qt
// alone, on the offscreen platform.

#include "kiosk/AppHost.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/BuildPaths.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

namespace {

// The shell's side as App meets it: the arguments, App's channel once installed.
class RecordingHost : public kiosk::KioskHost {
public:
    QVariant invokeMethod(const QString&, const QVariant&) override { return kiosk::notImplemented(); }
    QStringList arguments() const override { return { QStringLiteral("App"), QStringLiteral("-silent") }; }
    void setAppChannel(kiosk::NativeChannel* channel) override { app = channel; }
    kiosk::NativeChannel* app = nullptr;
};

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

TEST(AppMainTest, TheEntryPointGivesAHiddenRootAndShowsItsWindowOnRequest)
{
    const QString home = kiosktest::useTestHome();
    void* library = dlopen(QFile::encodeName(bvtest::buildPaths::kioskAppLibrary()).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<BvKioskAppEntryPoint>(dlsym(library, kiosk::kAppEntryPointName));
    ASSERT_NE(entry, nullptr) << dlerror();

    RecordingHost host;
    testing::internal::CaptureStdout();
    auto window = std::make_unique<QMainWindow>();
    QWidget* root = entry(&host);
    ASSERT_NE(root, nullptr);
    window->setCentralWidget(root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The log is set up: its folder made (the file comes with the first record).
    EXPECT_TRUE(QFileInfo(QFileInfo(kiosktest::kioskLogFile(home)).absolutePath()).isDir());

    ASSERT_NE(host.app, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(host.app->invokeMethod(QStringLiteral("hideMainWindow"), QVariant()).isValid());
    EXPECT_FALSE(window->isVisible());
    window->showMinimized();
    EXPECT_FALSE(host.app->invokeMethod(QStringLiteral("showMainWindow"), QVariant()).isValid());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());

    // App's side goes with its root.
    window.reset();
    EXPECT_EQ(host.app, nullptr);
    // Never unloaded, as in the shell: App's log and its hook on the application stay.
}

TEST(AppMainTest, OnlyTheEntryPointIsExportedAndNoProtobufIsLinked)
{
    const QString library = bvtest::buildPaths::kioskAppLibrary();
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
