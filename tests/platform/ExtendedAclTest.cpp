#include "platform/ExtendedAcl.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace BV::Platform;

namespace {

AclEntry entry(quint32 tag, quint32 permset, quint32 flagset = 0)
{
    return AclEntry { tag, QUuid::createUuid(), permset, flagset };
}

TEST(ExtendedAcl, ListsAreStoredPerItemAndAnEmptyListRemovesIt)
{
    const ExtendedAcl& calls = ExtendedAcl::current();
    const QString file = bvtest::testPath("file");
    ASSERT_TRUE(bvtest::writeFile(file, "x"));

    Acl acl;
    errno = 0;
    EXPECT_FALSE(calls.getFile(file, kAclTypeExtended, acl));
    EXPECT_EQ(errno, ENOENT);

    Acl wanted;
    wanted.entries = { entry(kAclExtendedAllow, 2 | 4), entry(kAclExtendedDeny, 16, 32) };
    ASSERT_TRUE(calls.setFile(file, kAclTypeExtended, wanted));
    ASSERT_TRUE(calls.getFile(file, kAclTypeExtended, acl));
    EXPECT_EQ(acl.entries, wanted.entries);

    ASSERT_TRUE(calls.setFile(file, kAclTypeExtended, Acl()));
    errno = 0;
    EXPECT_FALSE(calls.getFile(file, kAclTypeExtended, acl));
    EXPECT_EQ(errno, ENOENT);

    errno = 0;
    EXPECT_FALSE(calls.setFile(bvtest::testPath("missing"), kAclTypeExtended, wanted));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(calls.setFile(file, 4, wanted));
    EXPECT_EQ(errno, EINVAL);
}

TEST(ExtendedAcl, IncompleteEntriesAreRefusedAndTheOldListStays)
{
    const ExtendedAcl& calls = ExtendedAcl::current();
    const QString file = bvtest::testPath("file");
    ASSERT_TRUE(bvtest::writeFile(file, "x"));
    Acl old;
    old.entries = { entry(kAclExtendedAllow, 2) };
    ASSERT_TRUE(calls.setFile(file, kAclTypeExtended, old));

    for (const AclEntry& bad : { AclEntry { 0, QUuid::createUuid(), 2, 0 }, AclEntry { kAclExtendedDeny, QUuid(), 2, 0 } }) {
        Acl acl;
        acl.entries = { entry(kAclExtendedAllow, 4), bad };
        errno = 0;
        EXPECT_FALSE(calls.setFile(file, kAclTypeExtended, acl));
        EXPECT_EQ(errno, EINVAL);
    }
    Acl read;
    ASSERT_TRUE(calls.getFile(file, kAclTypeExtended, read));
    EXPECT_EQ(read.entries, old.entries);
}

TEST(ExtendedAcl, EntryCallsCheckTheirValues)
{
    const ExtendedAcl& calls = ExtendedAcl::current();
    Acl acl;
    ASSERT_TRUE(calls.init(2, acl));
    EXPECT_FALSE(calls.init(kAclMaxEntries + 1, acl));

    qsizetype position = -1;
    ASSERT_TRUE(calls.init(0, acl));
    ASSERT_TRUE(calls.createEntry(acl, kAclLastEntry, position));
    EXPECT_EQ(position, 0);
    ASSERT_TRUE(calls.createEntry(acl, kAclLastEntry, position));
    EXPECT_EQ(position, 1);
    EXPECT_FALSE(calls.createEntry(acl, 7, position));
    while (acl.entries.size() < kAclMaxEntries)
        ASSERT_TRUE(calls.createEntry(acl, kAclLastEntry, position));
    EXPECT_FALSE(calls.createEntry(acl, kAclLastEntry, position));

    AclEntry e;
    quint32 tag = 0;
    EXPECT_FALSE(calls.getTagType(e, tag));
    EXPECT_FALSE(calls.setTagType(e, 3));
    EXPECT_TRUE(calls.setTagType(e, kAclExtendedDeny));
    EXPECT_TRUE(calls.getTagType(e, tag));
    EXPECT_EQ(tag, kAclExtendedDeny);
    EXPECT_FALSE(calls.setQualifier(e, QUuid()));

    quint32 set = 0;
    for (quint32 bit = 2; bit <= 8192; bit <<= 1)
        EXPECT_TRUE(calls.addPerm(set, bit)) << bit;
    EXPECT_EQ(set, kAclAllPermissions);
    for (quint32 bad : { 0u, 1u, 6u, 16384u })
        EXPECT_FALSE(calls.addPerm(set, bad)) << bad;
    EXPECT_EQ(calls.getPerm(4, 4), 1);
    EXPECT_EQ(calls.getPerm(4, 8), 0);
    EXPECT_EQ(calls.getPerm(4, 3), -1);
    EXPECT_FALSE(calls.setPermset(e, 1));

    set = 0;
    for (quint32 flag : { 16u, 32u, 64u, 128u, 256u })
        EXPECT_TRUE(calls.addFlag(set, flag)) << flag;
    EXPECT_EQ(set, kAclAllFlags);
    EXPECT_FALSE(calls.addFlag(set, 8));
    EXPECT_EQ(calls.getFlag(32, 32), 1);
    EXPECT_EQ(calls.getFlag(32, 64), 0);
    EXPECT_FALSE(calls.setFlagset(e, 2));
}

} // namespace
