// The administrator permission names and their sets.

#include "records/BVIUser.h"
#include "tests/records/RecordTestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

using P = BVIUser::Permissions;
using SetFunction = const QSet<QString>& (*)();

struct Group {
    SetFunction names;
    const char* identifier;
    int count;
};

const Group kGroups[] = {
    { &P::ACTIVATION_LOCK::ALL_PERMISSIONS, "activation_lock", 2 },
    { &P::ASSOCIATIONS::ALL_PERMISSIONS, "associations", 3 },
    { &P::BOOSTERS::ALL_PERMISSIONS, "boosters", 1 },
    { &P::CHROME::ALL_PERMISSIONS, "chrome", 3 },
    { &P::CLASSROOM::ALL_PERMISSIONS, "classroom", 1 },
    { &P::CLIENTS::ALL_PERMISSIONS, "clients", 9 },
    { &P::CUSTOM_FIELDS::ALL_PERMISSIONS, "custom_fields", 2 },
    { &P::DASHBOARD::ALL_PERMISSIONS, "dashboard", 2 },
    { &P::DEP::ALL_PERMISSIONS, "dep", 2 },
    { &P::FILESETS::ALL_PERMISSIONS, "filesets", 6 },
    { &P::FIRMWARE_PASSWORD_RECOVERY_LOCK::ALL_PERMISSIONS, "firmware_password_recovery_lock", 1 },
    { &P::FULL_DISK_ENCRYPTION::ALL_PERMISSIONS, "full_disk_encryption", 2 },
    { &P::GENERAL::ALL_PERMISSIONS, "general", 1 },
    { &P::PREFERENCES::ALL_PERMISSIONS, "preferences", 13 },
    { &P::SERVER::ALL_PERMISSIONS, "server", 3 },
    { &P::SOFTWARE_UPDATE::ALL_PERMISSIONS, "software_update", 2 },
    { &P::TEAMVIEWER::ALL_PERMISSIONS, "teamviewer", 1 },
    { &P::USERS::ALL_PERMISSIONS, "users", 1 },
};

TEST(PermissionNames, GroupSetsPartitionTheSetOfAllNames)
{
    const QSet<QString>& all = P::ALL_PERMISSIONS();
    EXPECT_EQ(all.size(), 55);
    EXPECT_TRUE(all.contains(QStringLiteral("bvauth.clients.modify")));
    EXPECT_TRUE(all.contains(QStringLiteral("bvauth.filesets.modify")));

    QSet<QString> seen;
    for (const Group& group : kGroups) {
        SCOPED_TRACE(group.identifier);
        const QSet<QString>& names = group.names();
        EXPECT_EQ(names.size(), group.count);
        const QRegularExpression shape(
            QStringLiteral("^bvauth\\.%1\\.[a-z_]+$").arg(QRegularExpression::escape(QLatin1String(group.identifier))));
        for (const QString& name : names) {
            EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
            EXPECT_TRUE(all.contains(name)) << name.toStdString();
            EXPECT_FALSE(seen.contains(name)) << name.toStdString() << " is in two groups";
            seen.insert(name);
        }
    }
    EXPECT_EQ(seen, all);
}

TEST(PermissionNames, ConstantsAreExactNamesAndSetsAreBuiltOnce)
{
    EXPECT_EQ(P::USERS::ADMINISTER, QStringLiteral("bvauth.users.administer"));
    EXPECT_EQ(P::USERS::ALL_PERMISSIONS(), QSet<QString> { QStringLiteral("bvauth.users.administer") });
    EXPECT_EQ(P::FIRMWARE_PASSWORD_RECOVERY_LOCK::MANAGE_FIRMWARE_PASSWORD_RECOVERY_LOCK,
              QStringLiteral("bvauth.firmware_password_recovery_lock.manage_firmware_password_recovery_lock"));
    EXPECT_NE(P::CLIENTS::SET_PERMISSIONS, P::FILESETS::SET_PERMISSIONS);
    EXPECT_TRUE(P::SERVER::ALL_PERMISSIONS().contains(P::SERVER::AUDITING));

    // Membership is by exact text.
    for (const QString& near : { P::USERS::ADMINISTER.toUpper(), P::USERS::ADMINISTER + QLatin1Char(' '),
                                 QStringLiteral("bvauth.users") }) {
        EXPECT_FALSE(P::ALL_PERMISSIONS().contains(near)) << near.toStdString();
        for (const Group& group : kGroups)
            EXPECT_FALSE(group.names().contains(near)) << near.toStdString() << " in " << group.identifier;
    }

    EXPECT_EQ(&P::ALL_PERMISSIONS(), &P::ALL_PERMISSIONS());
    for (const Group& group : kGroups)
        EXPECT_EQ(&group.names(), &group.names()) << group.identifier;
}

TEST(PermissionNames, FirstCallsFromManyThreadsGetOneSet)
{
    // Nothing in this process has asked for the sets yet.
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const QSet<QString>*> allSets(kThreads, nullptr);
    std::vector<const QSet<QString>*> clientSets(kThreads, nullptr);
    std::vector<int> sizes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            allSets[i] = &P::ALL_PERMISSIONS();
            sizes[i] = static_cast<int>(allSets[i]->size());
            clientSets[i] = &P::CLIENTS::ALL_PERMISSIONS();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(allSets[i], allSets[0]);
        EXPECT_EQ(sizes[i], 55);
        EXPECT_EQ(clientSets[i], clientSets[0]);
    }
    EXPECT_EQ(clientSets[0]->size(), 9);
}

} // namespace
