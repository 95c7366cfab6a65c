#include "platform/Membership.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

using BV::Platform::IdType;
using BV::Platform::Membership;
using BV::Platform::NtSid;

namespace {

TEST(Membership, EveryIdHasADeterministicUuidThatLeadsBack)
{
    const Membership& calls = Membership::current();
    QUuid uuid;
    ASSERT_TRUE(calls.uidToUuid(501, uuid));
    EXPECT_EQ(uuid, QUuid(QStringLiteral("FFFFEEEE-DDDD-CCCC-BBBB-AAAA000001F5")));
    ASSERT_TRUE(calls.gidToUuid(20, uuid));
    EXPECT_EQ(uuid, QUuid(QStringLiteral("ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000014")));

    struct Case {
        quint32 id;
        IdType type;
    };
    for (const Case& c : { Case { 0, IdType::User }, Case { 4294967294u, IdType::User }, Case { 0, IdType::Group },
                           Case { 80, IdType::Group } }) {
        quint32 id = 1;
        IdType type = c.type == IdType::User ? IdType::Group : IdType::User;
        ASSERT_TRUE(calls.uuidToId(Membership::deterministicUuid(c.id, c.type), id, type)) << c.id;
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(type, c.type);
    }

    quint32 id = 0;
    IdType type = IdType::User;
    EXPECT_FALSE(calls.uuidToId(QUuid(QStringLiteral("12345678-1234-1234-1234-123456789abc")), id, type));
    NtSid sid;
    EXPECT_FALSE(calls.uuidToSid(Membership::deterministicUuid(501, IdType::User), sid));
}

TEST(Membership, FixtureTableGivesUuidsAndSids)
{
    ASSERT_EQ(Membership::fixtureFile(), bvtest::testPath("private/var/db/bvcld-membership.json"));
    ASSERT_TRUE(bvtest::writeFile(Membership::fixtureFile(), R"({
        "users": [ { "id": 501, "uuid": "0A1B2C3D-0000-4000-8000-000000000001", "sid": "S-1-5-21-1-2-3-1104" } ],
        "groups": [ { "id": 12, "sid": "S-1-1-0" }, { "id": 30 } ]
    })"));
    const Membership& calls = Membership::current();
    const QUuid anna(QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"));

    QUuid uuid;
    ASSERT_TRUE(calls.uidToUuid(501, uuid));
    EXPECT_EQ(uuid, anna);
    quint32 id = 0;
    IdType type = IdType::Group;
    ASSERT_TRUE(calls.uuidToId(anna, id, type));
    EXPECT_EQ(id, 501u);
    EXPECT_EQ(type, IdType::User);

    NtSid sid;
    ASSERT_TRUE(calls.uuidToSid(anna, sid));
    EXPECT_EQ(sid, (NtSid { 1, 5, { 21, 1, 2, 3, 1104 } }));
    ASSERT_TRUE(calls.uuidToSid(Membership::deterministicUuid(12, IdType::Group), sid));
    EXPECT_EQ(sid, (NtSid { 1, 1, { 0 } }));
    // Listed without a SID, or not listed: none.
    EXPECT_FALSE(calls.uuidToSid(Membership::deterministicUuid(30, IdType::Group), sid));
    EXPECT_FALSE(calls.uuidToSid(Membership::deterministicUuid(12, IdType::User), sid));
}

TEST(Membership, ParsesSidTexts)
{
    struct Case {
        const char* text;
        bool ok;
        NtSid sid;
    };
    const Case cases[] = {
        { "S-1-5-18", true, { 1, 5, { 18 } } },
        { "s-1-5-32-544", true, { 1, 5, { 32, 544 } } },
        { "S-1-281474976710655-4294967295", true, { 1, 0xffffffffffffULL, { 4294967295u } } },
        { "S-1-5", false, {} },
        { "S-1-281474976710656-1", false, {} },
        { "S-1-5-x", false, {} },
        { "X-1-5-1", false, {} },
        { "S-1-5-4294967296", false, {} },
        { "", false, {} },
    };
    for (const Case& c : cases) {
        NtSid sid;
        EXPECT_EQ(Membership::parseSid(QString::fromLatin1(c.text), sid), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(sid, c.sid) << c.text;
        }
    }
}

} // namespace
