// The generic passwords of the process user's keychain: one private file per item.

#include "platform/KeychainPasswords.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using BV::Platform::KeychainPassword;
using State = KeychainPassword::State;

const QString kService = QStringLiteral("com.example.service");

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// The item files of the folder.
QStringList itemFiles()
{
    return QDir(BV::Platform::keychainPasswordsFolder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

class UmaskZero {
public:
    UmaskZero()
        : m_previous(::umask(0))
    {
    }
    ~UmaskZero() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(KeychainPasswords, StoredPasswordsReadBackReplaceAndGo)
{
    EXPECT_EQ(BV::Platform::findKeychainPassword(kService, "a").state, State::Missing) << "no folder yet";
    EXPECT_EQ(BV::Platform::deleteKeychainPassword(kService, "a"), BV::Platform::kKeychainItemNotFound);

    ASSERT_EQ(BV::Platform::storeKeychainPassword(kService, "a", "first"), BV::Platform::kKeychainSuccess);
    ASSERT_EQ(BV::Platform::storeKeychainPassword(kService, "b", "other"), BV::Platform::kKeychainSuccess);
    ASSERT_EQ(BV::Platform::storeKeychainPassword(kService, "a", "second"), BV::Platform::kKeychainSuccess);
    const KeychainPassword a = BV::Platform::findKeychainPassword(kService, "a");
    EXPECT_EQ(a.state, State::Found);
    EXPECT_EQ(a.password, "second");
    EXPECT_EQ(BV::Platform::findKeychainPassword(kService, "b").password, "other");
    EXPECT_EQ(BV::Platform::findKeychainPassword("com.example.elsewhere", "a").state, State::Missing)
        << "the service is part of the item's name";
    EXPECT_EQ(itemFiles().size(), 2) << "no temporary file is left behind";

    EXPECT_EQ(BV::Platform::deleteKeychainPassword(kService, "a"), BV::Platform::kKeychainSuccess);
    EXPECT_EQ(BV::Platform::findKeychainPassword(kService, "a").state, State::Missing);
    EXPECT_EQ(BV::Platform::findKeychainPassword(kService, "b").password, "other");

    EXPECT_EQ(BV::Platform::storeKeychainPassword(kService, "c", QByteArray()), BV::Platform::kKeychainParameterError);
    EXPECT_EQ(BV::Platform::storeKeychainPassword(kService, "c", QByteArray(BV::Platform::kKeychainPasswordMaxSize + 1, 'x')),
              BV::Platform::kKeychainParameterError);
}

TEST(KeychainPasswords, ItemsArePrivateFromCreationAndStayInTheirFolder)
{
    const UmaskZero umaskZero;
    const QString folder = BV::Platform::keychainPasswordsFolder();
    EXPECT_TRUE(folder.startsWith(bvtest::testRoot() + QLatin1Char('/')));
    const QStringList accounts { "../x", "../../../../etc/x", "a/b", "/abs", "..", "" };
    for (const QString& account : accounts)
        ASSERT_EQ(BV::Platform::storeKeychainPassword(kService, account, account.toUtf8() + "-secret"),
                  BV::Platform::kKeychainSuccess)
            << account.toStdString();

    EXPECT_EQ(modeOf(folder), 0700u);
    const QStringList files = itemFiles();
    ASSERT_EQ(files.size(), accounts.size());
    for (const QString& name : files) {
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0600u) << name.toStdString();
        EXPECT_EQ(name.size(), 64) << "a SHA-256 in hex, never the account itself: " << name.toStdString();
    }
    EXPECT_EQ(QDir(QFileInfo(folder).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList { "bvcld-passwords" })
        << "nothing lands beside the folder";
    for (const QString& account : accounts)
        EXPECT_EQ(BV::Platform::findKeychainPassword(kService, account).password, account.toUtf8() + "-secret");
}

TEST(KeychainPasswords, WhatIsNoRegularFileOfUsableSizeReadsAsNoPassword)
{
    ASSERT_EQ(BV::Platform::storeKeychainPassword(kService, "item", "secret"), BV::Platform::kKeychainSuccess);
    const QString item = BV::Platform::keychainPasswordsFolder() + QLatin1Char('/') + itemFiles().value(0);
    const QString elsewhere = bvtest::testPath("elsewhere");
    ASSERT_TRUE(bvtest::writeFile(elsewhere, "not the password"));

    struct Case {
        const char* name;
        std::function<bool()> make;
        State state;
        QByteArray password;
    };
    const Case cases[] = {
        { "largest size", [&] { return bvtest::writeFile(item, QByteArray(BV::Platform::kKeychainPasswordMaxSize, 'p')); },
          State::Found, QByteArray(BV::Platform::kKeychainPasswordMaxSize, 'p') },
        { "one byte more", [&] { return bvtest::writeFile(item, QByteArray(BV::Platform::kKeychainPasswordMaxSize + 1, 'p')); },
          State::TooLarge, {} },
        { "FIFO", [&] { return ::mkfifo(QFile::encodeName(item).constData(), 0600) == 0; }, State::NotRegularFile, {} },
        { "link", [&] { return QFile::link(elsewhere, item); }, State::NotRegularFile, {} },
        { "folder", [&] { return QDir().mkdir(item); }, State::NotRegularFile, {} },
    };
    for (const Case& c : cases) {
        QFile::remove(item);
        QDir().rmdir(item);
        ASSERT_TRUE(c.make()) << c.name;
        QElapsedTimer timer;
        timer.start();
        const KeychainPassword found = BV::Platform::findKeychainPassword(kService, "item");
        EXPECT_LT(timer.elapsed(), 2000) << c.name;
        EXPECT_EQ(found.state, c.state) << c.name;
        EXPECT_EQ(found.password, c.password) << c.name;
    }
}

TEST(KeychainPasswords, AFolderThatIsALinkIsNotUsed)
{
    const QString folder = BV::Platform::keychainPasswordsFolder();
    const QString target = bvtest::testPath("redirected");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(QFile::link(target, folder));

    EXPECT_EQ(BV::Platform::storeKeychainPassword(kService, "item", "secret"), BV::Platform::kKeychainIOError);
    EXPECT_TRUE(QDir(target).isEmpty());
    EXPECT_EQ(BV::Platform::findKeychainPassword(kService, "item").state, State::Unreadable);
}

} // namespace
