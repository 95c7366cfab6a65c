// Security descriptors applied to items as extended access lists, and read back.

#include "core/filesystem/BVFileMetadata.h"

#include "platform/ExtendedAcl.h"
#include "platform/Membership.h"
#include "platform/MetadataStore.h"
#include "tests/core/filesystem/FilesystemTestSupport.h"
#include "tests/support/CountingMetadataStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

using BV::Platform::Acl;
using BV::Platform::ExtendedAcl;
using BV::Platform::IdType;
using BV::Platform::Membership;
using BV::Platform::MetadataStore;
using BV::SecurityDescriptor;

namespace {

// Ids that exist on every Debian system: users root (0) and daemon (1), groups root (0),
// daemon (1), bin (2) and dialout (20).
const char* const kMembershipFixture = R"({
    "users": [ { "id": 0, "sid": "S-1-5-18" } ],
    "groups": [
        { "id": 1, "sid": "S-1-5-21-7-8-9-1001" },
        { "id": 2, "sid": "S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16" },
        { "id": 20, "sid": "S-1-5-32-545" }
    ]
})";

class AccessList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bvtest::writeFile(Membership::fixtureFile(), kMembershipFixture)); }
};

QByteArray uuidBytes(quint32 id, IdType type)
{
    return Membership::deterministicUuid(id, type).toRfc4122();
}

// What identity bytes hold: the 16 bytes of a UUID, or SID text.
qint32 formOf(const QByteArray& identity)
{
    return identity.size() == 16 && !identity.startsWith("S-") ? SecurityDescriptor::UuidBytes
                                                               : SecurityDescriptor::SidText;
}

// An entry as the system reads it from an item.
BVACE entry(quint32 tag, bool isUser, quint32 id, bool isFile, std::initializer_list<int> setWords,
            const QByteArray& identity)
{
    BVACE ace;
    ace.setWord(BVACE::Tag, static_cast<qint32>(tag));
    ace.setWord(isUser ? BVACE::UserId : BVACE::GroupId, static_cast<qint32>(id));
    ace.setWord(BVACE::IsUser, isUser ? 1 : 0);
    ace.setWord(BVACE::IsFile, isFile ? 1 : 0);
    ace.setWord(BVACE::RecordSize, BVACE::kRecordSize);
    ace.setWord(BVACE::QualifierForm, formOf(identity));
    for (int word : setWords)
        ace.setWord(word, 1);
    ace.qualifier = identity;
    return ace;
}

SecurityDescriptor descriptorOf(std::initializer_list<BVACE> entries)
{
    SecurityDescriptor descriptor;
    descriptor.entries = entries;
    return descriptor;
}

SecurityDescriptor readBack(const QString& path)
{
    BVFileMetadata metadata(path);
    return metadata.getSecurityDescriptor();
}

void expectEntries(const SecurityDescriptor& read, const QList<BVACE>& expected)
{
    ASSERT_EQ(read.entries.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        for (int word = 0; word < BVACE::kWordCount; ++word)
            EXPECT_EQ(read.entries.at(i).word(word), expected.at(i).word(word)) << "entry " << i << " word " << word;
        EXPECT_EQ(read.entries.at(i).qualifier, expected.at(i).qualifier) << "entry " << i;
    }
}

bool apply(const QString& path, const SecurityDescriptor& descriptor)
{
    BVFileMetadata metadata(path);
    return metadata.setSecurityDescriptor(descriptor);
}

Acl storedList(const QString& path)
{
    Acl acl;
    ExtendedAcl::current().getFile(path, BV::Platform::kAclTypeExtended, acl);
    return acl;
}

TEST_F(AccessList, FileEntriesRoundTrip)
{
    const QString file = fstest::makeFile("items/file");
    const SecurityDescriptor wanted = descriptorOf({
        entry(1, true, 1, true, { BVACE::ReadData, BVACE::WriteData }, uuidBytes(1, IdType::User)),
        entry(2, false, 0, true, { BVACE::Execute, BVACE::Delete, BVACE::AppendData, BVACE::ChangeOwner },
              uuidBytes(0, IdType::Group)),
        entry(1, true, 0, true, { BVACE::ReadAttributes, BVACE::WriteAttributes, BVACE::ReadExtendedAttributes,
                                  BVACE::WriteExtendedAttributes, BVACE::ReadSecurity, BVACE::WriteSecurity },
              "S-1-5-18"),
    });
    ASSERT_TRUE(apply(file, wanted));

    const Acl acl = storedList(file);
    ASSERT_EQ(acl.entries.size(), 3);
    EXPECT_EQ(acl.entries.at(0).permset, 2u | 4u);
    EXPECT_EQ(acl.entries.at(0).qualifier, Membership::deterministicUuid(1, IdType::User));
    EXPECT_EQ(acl.entries.at(1).tag, 2u);
    EXPECT_EQ(acl.entries.at(1).permset, 8u | 16u | 32u | 8192u);
    EXPECT_EQ(acl.entries.at(1).flagset, 0u);

    expectEntries(readBack(file), wanted.entries);
}

TEST_F(AccessList, FolderEntriesRoundTripWithInheritance)
{
    const QString folder = fstest::makeFolder("items/folder");
    const SecurityDescriptor wanted = descriptorOf({
        entry(1, true, 0, false,
              { BVACE::ReadData, BVACE::WriteData, BVACE::Execute, BVACE::AppendData, BVACE::DeleteChild,
                BVACE::FileInherit, BVACE::DirectoryInherit },
              "S-1-5-18"),
        entry(2, false, 20, false, { BVACE::WriteAttributes, BVACE::OnlyInherit, BVACE::LimitInherit },
              "S-1-5-32-545"),
        // No inheritance at all: written without flags.
        entry(1, false, 0, false, { BVACE::Delete }, uuidBytes(0, IdType::Group)),
    });
    ASSERT_TRUE(apply(folder, wanted));

    const Acl acl = storedList(folder);
    ASSERT_EQ(acl.entries.size(), 3);
    EXPECT_EQ(acl.entries.at(0).permset, 2u | 4u | 8u | 32u | 64u);
    EXPECT_EQ(acl.entries.at(0).flagset, 32u | 64u);
    EXPECT_EQ(acl.entries.at(1).flagset, 128u | 256u);
    EXPECT_EQ(acl.entries.at(2).flagset, 0u);
    expectEntries(readBack(folder), wanted.entries);
}

TEST_F(AccessList, FolderRightsAndInheritanceAreNotAppliedToFiles)
{
    const QString file = fstest::makeFile("items/file");
    const BVACE given = entry(1, true, 1, true,
                              { BVACE::ReadData, BVACE::DeleteChild, BVACE::FileInherit, BVACE::DirectoryInherit },
                              uuidBytes(1, IdType::User));
    ASSERT_TRUE(apply(file, descriptorOf({ given })));
    EXPECT_EQ(storedList(file).entries.at(0).permset, 2u);
    EXPECT_EQ(storedList(file).entries.at(0).flagset, 0u);
    expectEntries(readBack(file), { entry(1, true, 1, true, { BVACE::ReadData }, uuidBytes(1, IdType::User)) });

    // The same entry on a folder keeps delete_child and the inheritance.
    const QString folder = fstest::makeFolder("items/folder");
    ASSERT_TRUE(apply(folder, descriptorOf({ given })));
    EXPECT_EQ(storedList(folder).entries.at(0).permset, 2u | 64u);
    EXPECT_EQ(storedList(folder).entries.at(0).flagset, 32u | 64u);
}

TEST_F(AccessList, WellKnownSidsNameTheirLocalAccount)
{
    const QString file = fstest::makeFile("items/file");
    ASSERT_TRUE(apply(file, descriptorOf({
        // Group 1 has a SID, so the entry's well-known SID decides: the group Users (20).
        entry(1, false, 1, true, { BVACE::ReadData }, "S-1-5-32-545"),
        // A user SID on a group entry: the user Local System (0).
        entry(2, false, 1, true, { BVACE::WriteData }, "S-1-5-18"),
        // User 1 has no SID: the entry's SID is not looked at.
        entry(1, true, 1, true, { BVACE::Execute }, "S-1-5-18"),
        // A SID that the table does not know: the entry's own id.
        entry(1, false, 1, true, { BVACE::Delete }, "S-1-5-21-7-8-9-1001"),
    })));

    expectEntries(readBack(file), {
        entry(1, false, 20, true, { BVACE::ReadData }, "S-1-5-32-545"),
        entry(2, true, 0, true, { BVACE::WriteData }, "S-1-5-18"),
        entry(1, true, 1, true, { BVACE::Execute }, uuidBytes(1, IdType::User)),
        entry(1, false, 1, true, { BVACE::Delete }, "S-1-5-21-7-8-9-1001"),
    });
}

TEST_F(AccessList, QualifierFormIsWrittenAndRead)
{
    const QString file = fstest::makeFile("items/file");
    ASSERT_TRUE(apply(file, descriptorOf({
        entry(1, true, 1, true, { BVACE::ReadData }, uuidBytes(1, IdType::User)),
        entry(1, false, 20, true, { BVACE::WriteData }, "S-1-5-32-545"),
    })));
    const SecurityDescriptor read = readBack(file);
    ASSERT_EQ(read.entries.size(), 2);
    EXPECT_EQ(read.entries.at(0).word(BVACE::QualifierForm), 1);
    EXPECT_EQ(read.entries.at(1).word(BVACE::QualifierForm), 2);

    // Sixteen UUID bytes that read as a well-known SID are not looked up as one: the group
    // stays group 1 and does not become Users (20).
    BVACE uuid = entry(1, false, 1, true, { BVACE::Execute }, "S-1-5-32-5450000");
    uuid.setWord(BVACE::QualifierForm, SecurityDescriptor::UuidBytes);
    ASSERT_TRUE(apply(file, descriptorOf({ uuid })));
    expectEntries(readBack(file), { entry(1, false, 1, true, { BVACE::Execute }, "S-1-5-21-7-8-9-1001") });
}

TEST_F(AccessList, OwnerAndGroupOfTheItem)
{
    const QString file = fstest::makeFile("items/file");
    ASSERT_TRUE(apply(file, descriptorOf({ entry(1, true, 1, true, { BVACE::ReadData }, {}) })));
    const SecurityDescriptor read = readBack(file);
    if (::getuid() == 0) {
        EXPECT_EQ(read.ownerForm, SecurityDescriptor::SidText);
        EXPECT_EQ(read.owner, "S-1-5-18");
    } else {
        EXPECT_EQ(read.ownerForm, SecurityDescriptor::UuidBytes);
        EXPECT_EQ(read.owner, uuidBytes(::getuid(), IdType::User));
    }
    // The fixture gives no SID to the test's group, or the well-known one.
    EXPECT_EQ(read.group, ::getgid() == 20 ? QByteArray("S-1-5-32-545") : uuidBytes(::getgid(), IdType::Group));

    // Without an extended list there is no descriptor at all.
    const QString plain = fstest::makeFile("items/plain");
    EXPECT_TRUE(readBack(plain).isEmpty());
    EXPECT_TRUE(readBack(bvtest::testPath("items/missing")).isEmpty());
}

TEST_F(AccessList, EntriesNamingUnknownAccounts)
{
    const QString file = fstest::makeFile("items/file");
    Acl acl;
    acl.entries = {
        // A user id that the system does not know: kept, without ids.
        { 1, Membership::deterministicUuid(3999999, IdType::User), 2, 0 },
        // A UUID that names nobody: dropped.
        { 1, QUuid(QStringLiteral("12345678-1234-1234-1234-123456789abc")), 2, 0 },
        // A SID of 17 sub-authorities: no identity text.
        { 2, Membership::deterministicUuid(2, IdType::Group), 4, 0 },
    };
    ASSERT_TRUE(ExtendedAcl::current().setFile(file, BV::Platform::kAclTypeExtended, acl));

    BVACE unknownUser = entry(1, false, 0, true, { BVACE::ReadData }, uuidBytes(3999999, IdType::User));
    expectEntries(readBack(file), { unknownUser, entry(2, false, 2, true, { BVACE::WriteData }, {}) });
}

TEST_F(AccessList, ByteFormIsAppliedAndLogged)
{
    const fstest::LogCapture log;
    const QString file = fstest::makeFile("items/file");
    const SecurityDescriptor wanted = descriptorOf({ entry(2, true, 1, true, { BVACE::WriteData }, uuidBytes(1, IdType::User)) });
    BVFileMetadata metadata(file);
    ASSERT_TRUE(metadata.setSecurityDescriptor(wanted.toByteArray()));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("set acl on: %1").arg(file)));
    // The object keeps what it was given.
    EXPECT_EQ(metadata.getSecurityDescriptor(), wanted);
    expectEntries(readBack(file), wanted.entries);
}

TEST_F(AccessList, EmptyDescriptorRemovesTheList)
{
    const QString file = fstest::makeFile("items/file");
    ASSERT_TRUE(apply(file, descriptorOf({ entry(1, true, 1, true, { BVACE::ReadData }, {}) })));
    ASSERT_TRUE(apply(file, SecurityDescriptor()));
    EXPECT_TRUE(storedList(file).entries.isEmpty());
    EXPECT_TRUE(readBack(file).isEmpty());
}

TEST_F(AccessList, MissingItemFailsWithoutAFatalLine)
{
    const fstest::LogCapture log;
    EXPECT_FALSE(apply(bvtest::testPath("items/missing"), descriptorOf({ entry(1, true, 1, true, { BVACE::ReadData }, {}) })));
    EXPECT_FALSE(log.text().contains("|FATAL|"));
}

// Failures on the way keep the list the item had.
class AccessListFailure : public AccessList {
protected:
    void SetUp() override
    {
        AccessList::SetUp();
        file = fstest::makeFile("items/file");
        folder = fstest::makeFolder("items/folder");
        for (const QString& path : { file, folder })
            ASSERT_TRUE(apply(path, old));
    }

    void expectOldList(const QString& path)
    {
        const SecurityDescriptor read = readBack(path);
        ASSERT_EQ(read.entries.size(), 1);
        EXPECT_EQ(read.entries.at(0).word(BVACE::Tag), 2);
        EXPECT_EQ(read.entries.at(0).word(BVACE::UserId), 1);
        EXPECT_EQ(read.entries.at(0).word(BVACE::ReadData), 1);
        EXPECT_EQ(read.entries.at(0).word(BVACE::WriteData), 1);
    }

    const SecurityDescriptor old = descriptorOf({ entry(2, true, 1, true, { BVACE::ReadData, BVACE::WriteData }, {}) });
    const SecurityDescriptor replacement = descriptorOf({
        entry(1, false, 0, true, { BVACE::ReadData }, {}),
        entry(2, true, 1, true, { BVACE::ReadData, BVACE::WriteData, BVACE::Execute }, {}),
    });
    QString file;
    QString folder;
};

TEST_F(AccessListFailure, FailedStoreWriteKeepsTheOldList)
{
    const fstest::LogCapture log;
    bvtest::CountingMetadataStore failing(file, ENOSPC);
    MetadataStore::setCurrent(&failing);
    const bool applied = apply(file, replacement);
    MetadataStore::setCurrent(nullptr);

    EXPECT_FALSE(applied);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error while removing acl on file %1 : %2 - %3")
                                     .arg(file)
                                     .arg(ENOSPC)
                                     .arg(QString::fromLocal8Bit(strerror(ENOSPC)))));
    expectOldList(file);
}

class FailingPermission : public ExtendedAcl {
public:
    bool addPerm(quint32& permset, quint32 perm) const override
    {
        if (perm == 4) {
            errno = EINVAL;
            return false;
        }
        return ExtendedAcl::addPerm(permset, perm);
    }
};

TEST_F(AccessListFailure, FailedPermissionBitFailsTheCall)
{
    const fstest::LogCapture log;
    FailingPermission failing;
    ExtendedAcl::setCurrent(&failing);
    const bool applied = apply(file, replacement);
    ExtendedAcl::setCurrent(nullptr);

    // Written without the bit, the deny entry would no longer deny writing.
    EXPECT_FALSE(applied);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("error setting acl permission: 4 on: %1").arg(file)));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error setting ACE Permissions on %1").arg(file)));
    expectOldList(file);
}

class FailingFlag : public ExtendedAcl {
public:
    bool addFlag(quint32&, quint32) const override
    {
        errno = EINVAL;
        return false;
    }
};

TEST_F(AccessListFailure, FailedInheritanceFlagFailsTheCall)
{
    const fstest::LogCapture log;
    FailingFlag failing;
    ExtendedAcl::setCurrent(&failing);
    const bool applied = apply(folder, descriptorOf({ entry(1, true, 1, false, { BVACE::ReadData, BVACE::DirectoryInherit }, {}) }));
    // On a file the flags are not applied, so nothing fails.
    const bool appliedToFile = apply(file, descriptorOf({ entry(2, true, 1, true, { BVACE::ReadData, BVACE::WriteData, BVACE::DirectoryInherit }, {}) }));
    ExtendedAcl::setCurrent(nullptr);

    EXPECT_FALSE(applied);
    EXPECT_TRUE(appliedToFile);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("error setting acl flags: 64 on: %1").arg(folder)));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error setting ACE Flags on %1").arg(folder)));
    expectOldList(folder);
}

class NoUuids : public Membership {
public:
    bool uidToUuid(quint32, QUuid&) const override { return false; }
    bool gidToUuid(quint32, QUuid&) const override { return false; }
};

TEST_F(AccessListFailure, QualifierOrTagFailureKeepsTheOldList)
{
    const fstest::LogCapture log;
    NoUuids noUuids;
    Membership::setCurrent(&noUuids);
    const bool applied = apply(file, replacement);
    Membership::setCurrent(nullptr);
    EXPECT_FALSE(applied);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error setting ACE Qualifier on %1").arg(file)));
    expectOldList(file);

    SecurityDescriptor badTag = replacement;
    badTag.entries[1].setWord(BVACE::Tag, 5);
    EXPECT_FALSE(apply(file, badTag));
    expectOldList(file);
}

} // namespace
