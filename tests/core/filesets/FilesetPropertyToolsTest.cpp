// The fileset property vocabulary: lenient reading, sub types, kiosk and profile values,
// the script platform, association rules, the sync state and the activation states.

#include "core/filesets/ActivationState.h"
#include "core/filesets/AssociationTools.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesets/FilesetSyncState.h"
#include "core/filesets/KioskTools.h"
#include "core/foundation/MessageBytes.h"

#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <google/protobuf/util/message_differencer.h>

#include "tests/core/filesets/FilesetTestSupport.h"
#include "tests/support/QtPrinters.h"

#include <QDataStream>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using Tools = FilesetPropertyTools;
using bvtest::document;
using google::protobuf::util::MessageDifferencer;

QByteArray kioskInfoData(const char* title)
{
    gpb_kiosk::KioskInfo info;
    info.set_title(title);
    return messageBytes(info);
}

// The same document after a trip through its XML file form.
PListDocument reread(const PListDocument& doc)
{
    return PListDocument(doc.toData(false));
}

TEST(FilesetPropertyTools, EdgeCases)
{
    const struct {
        const char* name;
        QVariantMap values;
        std::function<void(const PListDocument&)> check;
    } cases[] = {
        { "rebootOption absent reads 0", {},
          [](const PListDocument& doc) { EXPECT_EQ(Tools::rebootOption(doc), 0); } },
        { "rebootOption 2 reads 2", { { rebootOptionKey, 2 } },
          [](const PListDocument& doc) { EXPECT_EQ(Tools::rebootOption(doc), 2); } },
        { "a numeric text reads as a number", { { rebootOptionKey, QStringLiteral("2") }, { filesetSubTypeKey, "22" } },
          [](const PListDocument& doc) {
              EXPECT_EQ(Tools::rebootOption(doc), 2);
              EXPECT_TRUE(Tools::filesetIsProfile(doc));
          } },
        { "an integer reads as a boolean", { { isCriticalKey, 1 }, { rebootKey, 0 }, { isWin64BitReadyKey, 7 } },
          [](const PListDocument& doc) {
              EXPECT_TRUE(Tools::isCritical(doc));
              EXPECT_FALSE(Tools::requiresReboot(doc));
              EXPECT_TRUE(Tools::isWin64BitReady(doc));
          } },
        { "values that do not convert read as defaults",
          { { filesetSubTypeKey, "profile" }, { isCriticalKey, QVariantList { 1 } },
            { automaticAppUpdatesKey, QVariantMap() } },
          [](const PListDocument& doc) {
              EXPECT_EQ(Tools::filesetSubType(doc), 0u);
              EXPECT_FALSE(Tools::isCritical(doc));
              EXPECT_EQ(Tools::getIOSAppLinkAutomaticAppUpdates(doc), "StoreSettings");
              EXPECT_EQ(Tools::getIOSAppLinkAllowDownloadsOverCellular(doc), "StoreSettings");
          } },
        { "softwareUpdateID with sub type 48", { { softwareUpdateID, "KB1" }, { filesetSubTypeKey, 48 } },
          [](const PListDocument& doc) {
              EXPECT_TRUE(Tools::isWindowsSoftwareUpdateFileset(doc));
              EXPECT_FALSE(Tools::isLegacySoftwareUpdate(doc));
          } },
        { "softwareUpdateID without subType", { { softwareUpdateID, "KB1" } },
          [](const PListDocument& doc) {
              EXPECT_FALSE(Tools::isWindowsSoftwareUpdateFileset(doc));
              EXPECT_TRUE(Tools::isLegacySoftwareUpdate(doc));
          } },
        { "kioskInfo wins over kioskName",
          { { kioskInfoKey, kioskInfoData("From info") }, { kioskNameKey, "Old name" }, { kioskCategoryIDKey, 9 },
            { kioskRecommendedKey, true } },
          [](const PListDocument& doc) {
              const gpb_kiosk::KioskInfo info = Tools::getKioskSettings(doc);
              EXPECT_EQ(info.title(), "From info");
              EXPECT_FALSE(info.has_category_id());
              EXPECT_FALSE(info.has_rating());
          } },
        { "kioskRecommended gives rating 5 and writes back as recommended",
          { { kioskRecommendedKey, true }, { kioskNameKey, "Title" }, { kioskCategoryIDKey, 12 } },
          [](const PListDocument& doc) {
              const gpb_kiosk::KioskInfo info = Tools::getKioskSettings(doc);
              EXPECT_EQ(info.rating(), 5.0);
              EXPECT_EQ(info.title(), "Title");
              EXPECT_EQ(info.category_id(), 12u);

              PListDocument written;
              Tools::setKioskSettings(written, info);
              EXPECT_EQ(written.value(kioskRecommendedKey), QVariant(true));
              EXPECT_EQ(written.value(kioskOverrideNameKey), QVariant(true));
              EXPECT_EQ(written.value(kioskCategoryIDKey).toUInt(), 12u);
          } },
        { "setKioskSettings without category_id", { { kioskCategoryIDKey, 12 }, { kioskCategoryNameKey, "Utilities" } },
          [](const PListDocument& doc) {
              PListDocument written = doc;
              Tools::setKioskSettings(written, QStringLiteral(""), QStringLiteral("About it"));
              EXPECT_FALSE(written.contains(kioskCategoryIDKey));
              EXPECT_EQ(written.value(kioskCategoryNameKey), QVariant("Utilities"));
              EXPECT_EQ(written.value(kioskOverrideNameKey), QVariant(false));
              EXPECT_EQ(written.value(kioskRecommendedKey), QVariant(false));
              EXPECT_EQ(Tools::getKioskSettings(written).description(), "About it");
          } },
        { "filesetTypeIsiOS(47) and filesetTypeIsEMM(36, true) are false", {},
          [](const PListDocument&) {
              EXPECT_FALSE(Tools::filesetTypeIsiOS(BVObjectType::DDM_ASSET_FILESET));
              EXPECT_TRUE(Tools::filesetTypeIsiOS(BVObjectType::DDM_CONFIG_FILESET));
              EXPECT_FALSE(Tools::filesetTypeIsEMM(36, true));
              EXPECT_TRUE(Tools::filesetTypeIsEMM(36, false));
              EXPECT_TRUE(Tools::filesetTypeIsEMM(39, true));
          } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(document(c.values));
    }
}

TEST(FilesetPropertyTools, SubTypePredicates)
{
    using Predicate = bool (*)(const PListDocument&);
    const struct {
        const char* name;
        Predicate predicate;
        QList<unsigned int> trueFor;
    } cases[] = {
        { "filesetIsProfile", &Tools::filesetIsProfile, { 22 } },
        { "filesetIsWindowsProfile", &Tools::filesetIsWindowsProfile, { 41 } },
        { "isImagingFileset", &Tools::isImagingFileset, { 31, 32, 42 } },
        { "isWindowsImageFileset", &Tools::isWindowsImageFileset, { 31, 42 } },
        { "isWindowsDriverFileset", &Tools::isWindowsDriverFileset, { 32 } },
        { "isBrevanePolicy", &Tools::isBrevanePolicy, { 36 } },
        { "isGooglePolicyFragment", &Tools::isGooglePolicyFragment, { 37, 39 } },
        { "isDDMConfiguration", &Tools::isDDMConfiguration, { 46 } },
        { "isDDMAsset", &Tools::isDDMAsset, { 47 } },
        { "isWingetFileset", &Tools::isWingetFileset, { 44 } },
        { "isAutopkgFileset", &Tools::isAutopkgFileset, { 45 } },
        { "isWindowsSoftwareUpdateFileset", &Tools::isWindowsSoftwareUpdateFileset, { 48 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.predicate(PListDocument()));
        for (unsigned int subType = 0; subType <= 50; ++subType)
            EXPECT_EQ(c.predicate(document({ { filesetSubTypeKey, subType } })), c.trueFor.contains(subType)) << subType;
    }
}

TEST(FilesetPropertyTools, DetermineScriptPlatform)
{
    const struct {
        QVariantList requirements;
        std::optional<QString> platform;
    } cases[] = {
        { { "platformCheck", "osxKey" }, QStringLiteral("osxKey") },
        { { "platformCheck", "windows" }, QStringLiteral("windows") },
        { { 4096, "windows", "platformCheck", "archCheck" }, QStringLiteral("windows") },
        { { "platformCheck", "osxKey", "windows" }, std::nullopt },
        { { "osxKey" }, std::nullopt },
        { { "platformCheck" }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QVariant(c.requirements).toStringList().join(',').toStdString());
        EXPECT_EQ(Tools::determineScriptPlatform(document({ { requirementsKey, c.requirements } })), c.platform);
    }
    EXPECT_EQ(Tools::determineScriptPlatform(PListDocument()), std::nullopt);
}

TEST(AssociationTools, CanCreateAssociation)
{
    const struct {
        unsigned int target;
        unsigned int cloneSource;
        unsigned int filesetType;
        bool refused;
        int expected;
    } cases[] = {
        { 15, 24, 22, false, 0 },     // a clone of an iOS client takes a profile
        { 13, 0, 26, false, -104 },   // no enterprise app for a user
        { 50, 0, 17, true, -104 },    // beyond the known targets before the refusal
        { 13, 0, 17, true, -109 },
        { 38, 0, 37, false, 0 },      // EMM client, policy fragment
        { 38, 0, 17, false, -104 },
        { 24, 0, 47, false, -104 },   // iOS client, declarative asset
        { 24, 0, 46, false, 0 },
        { 13, 0, 39, false, -104 },   // user, play store
        { 13, 0, 36, false, 0 },      // user, the client's own policy
        { 14, 0, 26, false, 0 },      // groups take anything
        { 15, 17, 26, false, 0 },     // a clone of something else counts as a clone
        { 15, 38, 17, false, -104 },  // a clone of an EMM client
        { 17, 0, 17, false, -104 },   // a fileset is no target
        { 17, 0, 17, true, -104 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssociationTools::canCreateAssociation(c.target, c.cloneSource,
                                                         static_cast<BVObjectType>(c.filesetType), c.refused),
                  c.expected)
            << c.target << ", " << c.cloneSource << ", " << c.filesetType << ", " << c.refused;
    }
}

TEST(FilesetSyncState, JsonForm)
{
    const struct {
        QByteArray text;
        qint32 status;
        qint32 retryCount;
    } cases[] = {
        { "", 4, 0 },
        { "{}", 0, 0 },
        { "[1]", 4, 0 },
        { "{\"status\":", 4, 0 },
        { "{\"status\":2,\"retryCount\":5}", 2, 5 },
        { "{\"status\":\"2\",\"retryCount\":true}", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const FilesetSyncState state = FilesetSyncState::fromJson(c.text);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.retryCount, c.retryCount);
    }

    const FilesetSyncState state { -3, 7 };
    EXPECT_EQ(state.toJson(), "{\"retryCount\":7,\"status\":-3}");
    EXPECT_EQ(FilesetSyncState::fromJson(state.toJson().toUtf8()), state);
}

TEST(ActivationState, TextsNamesAndKeys)
{
    EXPECT_EQ(activationStateList(),
              (QList<ActivationState> { ActivationState::Requirements, ActivationState::Preflight,
                                        ActivationState::Activation, ActivationState::Postflight,
                                        ActivationState::Verification, ActivationState::PreUninstallation,
                                        ActivationState::PostUninstallation }));
    EXPECT_EQ(activationStateToString(ActivationState::Requirements), "requirements");
    EXPECT_EQ(activationStateToString(ActivationState::PreUninstallation), "preuninstallation");
    EXPECT_EQ(activationStateName(ActivationState::PostUninstallation), "Post-Uninstallation Scripts");
    EXPECT_EQ(key(ActivationState::Preflight), "preflightScripts");
    EXPECT_EQ(key(ActivationState::PostUninstallation), "postUninstallationScripts");

    EXPECT_TRUE(activationStateToString(ActivationState::PackageInstallerScript).isEmpty());
    EXPECT_TRUE(key(ActivationState::PackageInstallerScript).isEmpty());
    EXPECT_EQ(activationStateName(ActivationState::PackageInstallerScript), "Package Installer Script");

    const auto unknown = static_cast<ActivationState>(9);
    EXPECT_TRUE(activationStateToString(unknown).isEmpty());
    EXPECT_TRUE(activationStateName(unknown).isEmpty());
    EXPECT_TRUE(key(unknown).isEmpty());
}

TEST(ActivationState, StreamsAsOneSignedByte)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        for (qint8 value = 1; value <= 8; ++value)
            out << static_cast<ActivationState>(value);
        out << static_cast<ActivationState>(-1);
    }
    EXPECT_EQ(bytes, QByteArray::fromHex("0102030405060708ff"));

    QDataStream in(bytes);
    for (qint8 value = 1; value <= 8; ++value) {
        ActivationState state = ActivationState::Activation;
        in >> state;
        EXPECT_EQ(static_cast<qint8>(state), value);
    }
    ActivationState last = ActivationState::Activation;
    in >> last;
    EXPECT_EQ(static_cast<qint8>(last), -1);
    EXPECT_EQ(in.status(), QDataStream::Ok);
}

TEST(FilesetPropertyTools, StoredMessagesReadBackEqual)
{
    bv_rest_server::ProfileAttributes attributes;
    attributes.set_system(false);
    attributes.set_users(true);
    attributes.set_profile_id("com.example.wifi");

    gpb_kiosk::KioskInfo info;
    info.set_title("Editor");
    info.set_category_id(1002);
    info.set_rating(3.5);
    info.set_fileset_type(gpb_kiosk::KioskInfo::TypeAutopkg);
    info.mutable_size()->set_value(1024);
    info.mutable_size()->set_display_value("1 KB");

    PListDocument doc;
    Tools::setProfileSettings(attributes, doc);
    Tools::setKioskSettings(doc, info);
    EXPECT_EQ(doc.value(mobileconfigKey).typeId(), QMetaType::QByteArray);

    const PListDocument fromFile = reread(doc);
    EXPECT_TRUE(MessageDifferencer::Equals(Tools::getProfileSettings(fromFile), attributes));
    EXPECT_TRUE(MessageDifferencer::Equals(Tools::getKioskSettings(fromFile), info));

    const bv_rest_server::ProfileAttributes defaults = Tools::getProfileSettings(PListDocument());
    EXPECT_TRUE(defaults.system());
    EXPECT_FALSE(defaults.users());
    EXPECT_TRUE(defaults.reinstall());
    EXPECT_FALSE(defaults.has_profile_id());
    EXPECT_TRUE(MessageDifferencer::Equals(defaults, bv_rest_server::ProfileAttributes()));

    // A profile without any field set stores empty data and still reads the defaults.
    PListDocument empty;
    Tools::setProfileSettings(bv_rest_server::ProfileAttributes(), empty);
    EXPECT_EQ(empty.value(mobileconfigKey), QVariant(QByteArray()));
    EXPECT_TRUE(Tools::getProfileSettings(reread(empty)).system());
}

TEST(FilesetPropertyTools, AppLinkValues)
{
    bv_rest_server::IOSAppLink link;
    link.set_pk(77);
    link.set_type(bv_rest_server::IOSAppLink::UNIVERSAL_APP);
    link.set_itunes_id(Q_UINT64_C(6448311069));

    PListDocument doc;
    Tools::setIOSAppLinkInfo(doc, link);
    const PListDocument fromFile = reread(doc);
    EXPECT_EQ(Tools::getIOSAppLinkId(fromFile), 77u);
    EXPECT_EQ(Tools::getIOSAppLinkType(fromFile), 4);
    EXPECT_EQ(Tools::getIOSAppLinkITunesId(fromFile), Q_UINT64_C(6448311069));
    EXPECT_EQ(Tools::getIOSAppLinkEVID(fromFile), 0u);
    EXPECT_FALSE(Tools::getIOSAppLinkInstallOnAppleSilicon(fromFile));
}

TEST(KioskTools, CategoryListChecks)
{
    struct Category {
        std::optional<unsigned int> id;
        std::optional<unsigned int> parent;
        std::optional<const char*> name;
    };
    const struct {
        const char* title;
        QList<Category> categories;
        bool valid;
    } cases[] = {
        { "a valid two-level tree", { { 1, 0, "Top" }, { 2, 1, "Child" }, { 3, 2, "Grandchild" }, { 4, 0, "Other" } },
          true },
        { "an empty list", {}, true },
        { "a category that is its own parent", { { 1, 0, "Top" }, { 2, 2, "Self" } }, false },
        { "a two-node loop", { { 1, 2, "A" }, { 2, 1, "B" }, { 3, 0, "Top" } }, false },
        { "an unknown parent", { { 1, 0, "Top" }, { 2, 9, "Orphan" } }, false },
        { "a duplicate id", { { 1, 0, "Top" }, { 1, 0, "Again" } }, false },
        { "a missing name", { { 1, 0, "Top" }, { 2, 1, std::nullopt } }, false },
        { "a missing parent", { { 1, std::nullopt, "Top" } }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        gpb_kiosk::KioskCategoryResponse list;
        for (const Category& category : c.categories) {
            gpb_kiosk::KioskCategory* added = list.add_categories();
            if (category.id)
                added->set_id(*category.id);
            if (category.parent)
                added->set_parent_id(*category.parent);
            if (category.name)
                added->set_name(*category.name);
        }
        EXPECT_EQ(KioskTools::kioskCategoryResponseIsValid(list), c.valid);
    }

    const gpb_kiosk::KioskCategoryResponse defaults = KioskTools::defaultCategoryResponse();
    EXPECT_TRUE(KioskTools::kioskCategoryResponseIsValid(defaults));
    QStringList names;
    for (const gpb_kiosk::KioskCategory& category : defaults.categories()) {
        EXPECT_EQ(category.id(), 1001u + unsigned(names.size()));
        EXPECT_EQ(category.parent_id(), 0u);
        names.append(QString::fromStdString(category.name()));
    }
    EXPECT_EQ(names, QStringList({ "Applications", "Utilities", "Scripts", "Policies", "Profiles", "OS Updates",
                                   "Media", "Documents" }));
}

TEST(KioskTools, CategoryByName)
{
    gpb_kiosk::KioskCategoryResponse categories;
    const auto add = [&categories](unsigned int id, const char* name) {
        gpb_kiosk::KioskCategory* category = categories.add_categories();
        category->set_id(id);
        category->set_parent_id(0);
        category->set_name(name);
    };
    add(1001, "Applications");
    add(1002, "Utilities");
    add(2002, "Utilities");

    EXPECT_EQ(KioskTools::findFirstCategoryWithName(QStringLiteral("Utilities"), categories), 1002u);
    EXPECT_EQ(KioskTools::findFirstCategoryWithName(QStringLiteral("utilities"), categories), 0u);
    EXPECT_EQ(KioskTools::findFirstCategoryWithName(QString(), categories), 0u);

    PListDocument doc;
    Tools::setKioskCategoryName(doc, QStringLiteral("Utilities"));
    EXPECT_EQ(Tools::getKioskCategory(doc, categories), 1002u);
    doc.insert(kioskCategoryIDKey, 1001);
    EXPECT_EQ(Tools::getKioskCategory(doc, categories), 1001u);
    doc.insert(kioskCategoryIDKey, 0);
    EXPECT_EQ(Tools::getKioskCategory(doc, categories), 1002u);
}

} // namespace
