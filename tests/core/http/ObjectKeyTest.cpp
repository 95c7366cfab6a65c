// Object keys: their text forms, the virtual objects, which locks block a model update, and the
// change-packet helpers.

#include "core/http/ObjectKey.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

TEST(ObjectKeyTest, RestrictionResourceTextsAndKeys)
{
    const struct {
        QString text;
        ObjectKey key;
        bool backToTheText; // the key's own text is the same
    } cases[] = {
        { QStringLiteral("fileset:42"), ObjectKey(ObjectKey::kFileset, 42), true },
        { QStringLiteral("deployment:18446744073709551615"), ObjectKey(ObjectKey::kDeployment, 18446744073709551615ULL), true },
        { QStringLiteral("devices_view"), ObjectKey(ObjectKey::kVirtual, 4294967295ULL), true },
        { QStringLiteral("custom_fields"), ObjectKey(ObjectKey::kVirtual, 4294967289ULL), true },
        { QStringLiteral("scheduled_reports_dialog"), ObjectKey(ObjectKey::kVirtual, 4294967284ULL), true },
        // The second listed virtual object has no name of its own.
        { QStringLiteral("<unknown>"), ObjectKey(ObjectKey::kVirtual, 4294967294ULL), true },
        { QStringLiteral("reports_view"), ObjectKey(), false },
        { QStringLiteral("Devices_view"), ObjectKey(), false },
        { QString(), ObjectKey(), false },
        // A first part that is no type name keeps the id; a bad number gives 0.
        { QStringLiteral("filesets:42"), ObjectKey(ObjectKey::kNone, 42), false },
        { QStringLiteral("fileset:x42"), ObjectKey(ObjectKey::kFileset, 0), false },
        { QStringLiteral("fileset:-1"), ObjectKey(ObjectKey::kFileset, 0), false },
        { QStringLiteral("fileset:"), ObjectKey(ObjectKey::kFileset, 0), false },
        { QStringLiteral("file:7:9"), ObjectKey(ObjectKey::kFile, 7), false },
        { QStringLiteral("virtual:5"), ObjectKey(ObjectKey::kVirtual, 5), false },
    };
    for (const auto& entry : cases) {
        const ObjectKey parsed = ObjectKey::fromRestrictionResource(entry.text);
        EXPECT_EQ(parsed, entry.key) << entry.text.toStdString() << " gave " << parsed.type() << "/" << parsed.id();
        if (entry.backToTheText) {
            EXPECT_EQ(entry.key.toRestrictionResource(), entry.text);
        }
    }
    // Every listed virtual object goes there and back.
    for (const ObjectKey& key : ObjectKey::virtualKeys())
        EXPECT_EQ(ObjectKey::fromRestrictionResource(key.toRestrictionResource()), key) << key.id();
}

TEST(ObjectKeyTest, NamesAndLocksThatBlockAModelUpdate)
{
    const struct {
        ObjectKey key;
        const char* typeName;
        const char* streamed;
        bool blocks;
    } cases[] = {
        { ObjectKey(ObjectKey::kDevice, 3), "device", "device:3", true },
        { ObjectKey(ObjectKey::kAssociation, 3), "association", "association:3", true },
        { ObjectKey(ObjectKey::kAdminUniqueId, 3), "admin_uniqueid", "admin_uniqueid:3", false },
        { ObjectKey(ObjectKey::kFileset, 42), "fileset", "fileset:42", true },
        { ObjectKey(ObjectKey::kDeployment, 1), "deployment", "deployment:1", true },
        { ObjectKey(ObjectKey::kDepProfile, 1), "dep_profile", "dep_profile:1", false },
        { ObjectKey(ObjectKey::kReport, 1), "report", "report:1", false },
        { ObjectKey(ObjectKey::kWorkflow, 1), "workflow", "workflow:1", false },
        { ObjectKey(ObjectKey::ObjectType(3), 1), "?", "?:1", false },
        { ObjectKey(ObjectKey::ObjectType(16), 1), "?", "?:1", false },
        { ObjectKey(ObjectKey::kVirtual, 4294967295ULL), "virtual", "virtual:devices_view", true },
        { ObjectKey(ObjectKey::kVirtual, 4294967292ULL), "virtual", "virtual:vpp_codes_dialog", false },
        { ObjectKey(ObjectKey::kVirtual, 4294967288ULL), "virtual", "virtual:model_revert", true },
        // Unnamed and unlisted.
        { ObjectKey(ObjectKey::kVirtual, 4294967290ULL), "virtual", "virtual:<unknown>", false },
        // Only the low 32 bits count for blocking; the name needs the whole id.
        { ObjectKey(ObjectKey::kVirtual, 0x1FFFFFFFDULL), "virtual", "virtual:<unknown>", true },
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.key.objectTypeToString(), QLatin1String(entry.typeName)) << entry.streamed;
        QString text;
        QTextStream stream(&text);
        stream << entry.key;
        stream.flush();
        EXPECT_EQ(text, QLatin1String(entry.streamed));
        EXPECT_EQ(entry.key.blocksModelUpdateWhenLocked(), entry.blocks) << entry.streamed;
    }
    EXPECT_EQ(ObjectKey(ObjectKey::kVirtual, 4294967290ULL).toRestrictionResource(), QStringLiteral("<unknown>"));

    // Ordered by type, then id, unsigned.
    QMap<ObjectKey, int> ordered;
    ordered.insert(ObjectKey(ObjectKey::kFileset, 1), 3);
    ordered.insert(ObjectKey(ObjectKey::kDevice, 18446744073709551615ULL), 2);
    ordered.insert(ObjectKey(ObjectKey::kDevice, 5), 1);
    EXPECT_EQ(ordered.values(), (QList<int> { 1, 2, 3 }));
    EXPECT_TRUE(QMetaType::fromName("ObjectKey").isValid());
}

TEST(ObjectKeyTest, ChangePacketHelpers)
{
    gpb_server::ChangePacket packet;
    EXPECT_EQ(objectID(packet), ObjectKey());

    setObjectID(packet, ObjectKey(ObjectKey::kFileset, 42));
    setParentID(packet, ObjectKey(ObjectKey::kFolder, 9));
    setFilesetID(packet, ObjectKey(ObjectKey::kFileset, 7));
    setFilesetRevision(packet, ObjectKey(ObjectKey::kFilesetRevision, 1ULL << 40));
    EXPECT_EQ(objectID(packet), ObjectKey(ObjectKey::kFileset, 42));
    EXPECT_EQ(ObjectKey(packet.parentid()), ObjectKey(ObjectKey::kFolder, 9));
    EXPECT_EQ(ObjectKey(packet.filesetid()), ObjectKey(ObjectKey::kFileset, 7));
    EXPECT_EQ(packet.filesetrevision().objectid(), 1ULL << 40);
    EXPECT_TRUE(packet.objectid().has_objectid());

    gpb_server::NameComment nameComment;
    nameComment.set_name("Office");
    setNameComment(packet, nameComment);
    EXPECT_EQ(packet.name(), "Office");
    EXPECT_TRUE(packet.has_comment()) << "an empty comment is set too";

    setPayload(packet, QByteArray("\0a", 2));
    EXPECT_EQ(packet.payload(), std::string("\0a", 2));
    setPreviousPayload(packet, nameComment);
    gpb_server::NameComment back;
    ASSERT_TRUE(back.ParseFromString(packet.previous_payload()));
    EXPECT_EQ(back.name(), "Office");
    setPayload(packet, nameComment);
    EXPECT_EQ(packet.payload(), packet.previous_payload());
}

} // namespace
