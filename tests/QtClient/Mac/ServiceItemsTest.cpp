// The service-manager items of the daemon and the GUI agent, the old login-items list and the
// obsolete startup item.

#include "QtClient/Mac/InstallerSupport.h"

#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kAgentApplication = QStringLiteral("/usr/local/sbin/Brevane.app/Contents/Resources/bvGUI.app");

QString daemonItem()
{
    return BV::Platform::path(QStringLiteral("/Library/LaunchDaemons/com.brevane.bvcld.plist"));
}

QString agentItem()
{
    return BV::Platform::path(QStringLiteral("/Library/LaunchAgents/com.brevane.bvGUI.plist"));
}

QString oldLoginItems()
{
    return BV::Platform::path(QStringLiteral("/Library/Preferences/com.apple.SystemLoginItems.plist"));
}

using bvtest::modeOf;

bool writeDocument(const QString& path, const QVariantMap& values)
{
    PListDocument document;
    for (auto it = values.begin(); it != values.end(); ++it)
        document.insert(it.key(), it.value());
    return bvtest::writeFile(path, document.toData(true));
}

QVariantMap readDocument(const QString& path)
{
    return PListDocument::fromPath(path, false);
}

QVariantMap existingItem(const QVariant& disabled)
{
    QVariantMap item { { QStringLiteral("Label"), QStringLiteral("com.brevane.bvcld") },
                       { QStringLiteral("ProgramArguments"), QVariantList { QStringLiteral("/somewhere/else") } },
                       { QStringLiteral("KeepAlive"), false },
                       { QStringLiteral("Extra"), QStringLiteral("kept") } };
    if (disabled.isValid())
        item.insert(QStringLiteral("Disabled"), disabled);
    return item;
}

QVariantMap loginEntry(const QString& path)
{
    return { { QStringLiteral("Path"), path }, { QStringLiteral("Hide"), false } };
}

class ServiceItemsTest : public ::testing::Test {
protected:
    bvtest::LogCapture log { TRACE };
};

TEST_F(ServiceItemsTest, MissingItemsAreCreated)
{
    const mode_t oldMask = ::umask(0);
    InstallerSupport::setupLoginItem();
    ::umask(oldMask);

    const QVariantMap common { { QStringLiteral("RunAtLoad"), true },
                               { QStringLiteral("LowPriorityIO"), true },
                               { QStringLiteral("Nice"), qint64(20) },
                               { QStringLiteral("KeepAlive"), true } };
    QVariantMap daemon = common;
    daemon.insert(QStringLiteral("Label"), QStringLiteral("com.brevane.bvcld"));
    daemon.insert(QStringLiteral("ProgramArguments"),
                  QVariantList { QStringLiteral("/usr/local/sbin/Brevane.app/Contents/MacOS/bvcld") });
    QVariantMap agent = common;
    agent.insert(QStringLiteral("Label"), QStringLiteral("com.brevane.bvGUI"));
    agent.insert(QStringLiteral("ProgramArguments"), QVariantList { kAgentApplication + QStringLiteral("/Contents/MacOS/bvGUI") });
    agent.insert(QStringLiteral("LimitLoadToSessionType"),
                 QVariantList { QStringLiteral("LoginWindow"), QStringLiteral("Aqua") });

    EXPECT_EQ(readDocument(daemonItem()), daemon);
    EXPECT_EQ(readDocument(agentItem()), agent);
    EXPECT_EQ(modeOf(daemonItem()), 0644u);
    EXPECT_EQ(modeOf(agentItem()), 0644u);
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")),
              (QStringList { QStringLiteral("LaunchDaemon missing, recreating it."),
                             QStringLiteral("Finished creating LaunchDaemon"),
                             QStringLiteral("LaunchAgent missing, recreating it.") }));
    EXPECT_FALSE(QFileInfo::exists(oldLoginItems()));
}

TEST_F(ServiceItemsTest, ExistingItemsOnlyLoseATrueDisabled)
{
    struct Case {
        QVariant disabled;
        bool rewritten;
    };
    for (const Case& c : { Case { true, true }, Case { QVariant(), false }, Case { false, false } }) {
        ASSERT_TRUE(writeDocument(daemonItem(), existingItem(c.disabled)));
        ASSERT_TRUE(writeDocument(agentItem(), existingItem(c.disabled)));
        const QByteArray before = bvtest::readFile(daemonItem());

        InstallerSupport::setupLoginItem();

        for (const QString& item : { daemonItem(), agentItem() }) {
            if (c.rewritten) {
                EXPECT_EQ(readDocument(item), existingItem(false));
                EXPECT_TRUE(log.has("INFO", QStringLiteral("Removed disabled key from ") + item));
            } else {
                // Wrong program arguments and all: an existing item is left as it is.
                EXPECT_EQ(bvtest::readFile(item), before) << c.disabled.toString().toStdString();
            }
        }
    }
    EXPECT_FALSE(log.has("INFO", QStringLiteral("LaunchDaemon missing, recreating it.")));
}

TEST_F(ServiceItemsTest, AgentLeavesTheOldLoginList)
{
    const QVariantList entries { loginEntry(QStringLiteral("/Applications/First.app")), loginEntry(kAgentApplication),
                                 loginEntry(kAgentApplication), loginEntry(QStringLiteral("/Applications/Second.app")),
                                 loginEntry(kAgentApplication + QStringLiteral("/")) };
    ASSERT_TRUE(writeDocument(oldLoginItems(), { { QStringLiteral("AutoLaunchedApplicationDictionary"), entries },
                                                 { QStringLiteral("Other"), 7 } }));

    InstallerSupport::setupLoginItem();

    const QVariantMap rewritten = readDocument(oldLoginItems());
    EXPECT_EQ(rewritten.value(QStringLiteral("AutoLaunchedApplicationDictionary")).toList(),
              (QVariantList { entries[0], entries[3], entries[4] }));
    EXPECT_EQ(rewritten.value(QStringLiteral("Other")), QVariant(qint64(7)));
    EXPECT_EQ(log.messagesOf(QStringLiteral("DEBUG")).count(
                  QStringLiteral("Found bvGUI.app in the SystemLoginItems list - and removing it")),
              2);
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Rewriting the SystemLoginItems plist information")));

    // Nothing left to remove: the file is not written.
    const QByteArray before = bvtest::readFile(oldLoginItems());
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(oldLoginItems()).constData(), &first), 0);
    InstallerSupport::setupLoginItem();
    struct stat second {};
    ASSERT_EQ(::stat(QFile::encodeName(oldLoginItems()).constData(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(bvtest::readFile(oldLoginItems()), before);
}

TEST_F(ServiceItemsTest, ObsoleteStartupItemIsDeleted)
{
    const QString startupItem = BV::Platform::path(QStringLiteral("/System/Library/StartupItems/BVClient"));
    ASSERT_TRUE(bvtest::writeFile(startupItem + QStringLiteral("/BVClient"), "#!/bin/sh\n"));
    ASSERT_TRUE(bvtest::writeFile(startupItem + QStringLiteral("/StartupParameters.plist"), "{}"));

    InstallerSupport::setupLoginItem();

    EXPECT_FALSE(QFileInfo::exists(startupItem));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(startupItem).path()));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Deleting obsolete StartupItem: ") + startupItem));
}

} // namespace
