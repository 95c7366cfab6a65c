// The state predicates of the download and activation actions, over statuses, versions, the
// update flag, fileset kinds, app-link types and MDM enrolment.

#include "QtClient/catalog/CatalogPredicates.h"

#include "core/filesets/FilesetPropertyKeys.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using BV::Catalog;

constexpr uint kPredicateVersion = 7;

struct PredicateCase {
    const char* what;
    FilesetStatusValue status;
    // The version asked for; the container's is kPredicateVersion.
    uint version;
    bool updateAvailable;
    std::optional<uint> subType;
    std::optional<int> appLinkType;
    bool enrolled;
    // The expected answers; nullopt where the case does not ask.
    std::optional<bool> ignoreActivation;
    std::optional<bool> ignoreDownload;
    std::optional<bool> download;
    std::optional<bool> skipFiles;
    std::optional<bool> activate;
};

TEST(CatalogPredicates, AnswersByStateAndKind)
{
    const std::optional<bool> yes = true;
    const std::optional<bool> no = false;
    const std::optional<bool> any;
    const PredicateCase cases[] = {
        { "active with a newer package", 4, 0, true, {}, {}, false, no, no, any, no, yes },
        { "active and current", 4, 0, false, {}, {}, false, yes, yes, any, yes, no },
        { "downloaded, any version", 3, 0, false, {}, {}, false, no, yes, any, yes, yes },
        { "downloaded, the same version", 3, kPredicateVersion, false, {}, {}, false, no, yes, any, any, any },
        { "downloaded, another version", 3, kPredicateVersion + 1, false, {}, {}, false, no, no, any, no, any },
        { "active, another version", 4, kPredicateVersion + 1, false, {}, {}, false, no, no, any, any, any },
        { "installed successfully", 7, 0, false, {}, {}, false, yes, yes, any, any, any },
        { "handled via MDM", 2049, 0, false, {}, {}, false, yes, any, any, any, any },
        { "app store book, enrolled", 110, 0, false, 25, 2, true, no, any, any, any, any },
        { "app store book, not enrolled", 110, 0, false, 25, 2, false, no, any, any, any, any },
        { "app store macOS app, enrolled", 110, 0, false, 25, 3, true, yes, any, any, any, any },
        { "app store macOS app, not enrolled", 110, 0, false, 25, 3, false, no, any, any, yes, any },
        { "app store iOS app, enrolled", 109, 0, false, 25, 1, true, yes, any, any, any, any },
        { "app store iOS app, not enrolled", 109, 0, false, 25, 1, false, no, any, any, any, any },
        { "app store, no link type", 110, 0, false, 25, 0, false, yes, any, any, any, any },
        { "profile, idle", 1, 0, false, 22, {}, false, any, any, no, yes, any },
        { "DDM asset, error", 11, 0, false, 47, {}, false, any, any, no, yes, any },
        { "DDM configuration, idle", 1, 0, false, 46, {}, false, any, any, any, yes, any },
        { "MDM OS update, idle", 1, 0, false, 40, {}, false, any, any, any, yes, any },
        { "skipped", 210, 0, false, {}, {}, false, any, any, any, yes, any },
        { "plain, idle", 1, 0, false, {}, {}, false, no, no, no, no, no },
        { "error", 11, 0, false, {}, {}, false, any, any, no, any, no },
        { "requirements met", 1024, 0, false, {}, {}, false, any, any, yes, any, no },
        { "network error", -32, 0, false, {}, {}, false, any, any, yes, any, yes },
        { "activating", 21, 0, false, {}, {}, false, any, any, no, any, no },
        { "installer running", 10, 0, false, {}, {}, false, any, any, any, any, no },
        { "passive", 5, 0, false, {}, {}, false, any, any, any, any, yes },
        { "waiting for log-out", -51, 0, false, {}, {}, false, any, any, any, any, yes },
        // An activation that ended on one of these is retried.
        { "container read failed", -1, 0, false, {}, {}, false, any, any, no, any, yes },
        { "waiting for booster", -5, 0, false, {}, {}, false, any, any, yes, any, yes },
        { "network error -7", -7, 0, false, {}, {}, false, any, any, no, any, yes },
        { "download error", 13, 0, false, {}, {}, false, any, any, no, any, yes },
        { "failed CRC", -149, 0, false, {}, {}, false, any, any, yes, any, yes },
    };

    Catalog catalog(false);
    std::optional<bool> enrolment;
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.appLinkType && enrolment != c.enrolled) {
            ASSERT_TRUE(bvtest::installEnrolmentProfile(c.enrolled ? "Configuration" : ""));
            enrolment = c.enrolled;
        }
        auto container = bvtest::makeContainer(catalog, 5, kPredicateVersion, 50, c.status);
        container->setProcessed(true);
        container->setUpdateAvailable(c.updateAvailable);
        if (c.subType)
            container->properties().insert(filesetSubTypeKey, *c.subType);
        if (c.appLinkType)
            container->properties().insert(iosApplicationType, *c.appLinkType);

        if (c.ignoreActivation) {
            EXPECT_EQ(BV::canIgnoreActivationAction(container, c.version, true), *c.ignoreActivation);
        }
        if (c.ignoreDownload) {
            EXPECT_EQ(BV::canIgnoreDownloadAction(container, c.version), *c.ignoreDownload);
        }
        if (c.download) {
            EXPECT_EQ(BV::canDownload(container), *c.download);
        }
        if (c.skipFiles) {
            EXPECT_EQ(BV::canSkipDownloadingFiles(container, c.version), *c.skipFiles);
        }
        if (c.activate) {
            EXPECT_EQ(BV::canActivate(container), *c.activate);
        }
    }
}

TEST(CatalogPredicates, LogLines)
{
    bvtest::LogCapture log(DEBUG);
    Catalog catalog(false);
    auto container = bvtest::makeContainer(catalog, 5, kPredicateVersion, 50, 4);
    container->setUpdateAvailable(true);
    const QString description = container->getNameOrIdOrBoth(true);

    EXPECT_FALSE(BV::canIgnoreActivationAction(container, 0, false));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Activation not ignored for %1 (status: 4)").arg(description)));
    EXPECT_TRUE(BV::canActivate(container));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("[canActivate] activated fileset:%1, updateAvailable:1").arg(description)));
    EXPECT_FALSE(BV::canIgnoreDownloadAction(container, 0));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Not skipping download of %1 as it is necessary (status: 4)").arg(description)));
    EXPECT_FALSE(BV::canDownload(container));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Download of %1 disabled, status: 4").arg(description)));

    container->setUpdateAvailable(false);
    const qsizetype before = log.messages().size();
    EXPECT_TRUE(BV::canIgnoreActivationAction(container, 0, true));
    EXPECT_EQ(log.messages().size(), before) << "quiet";
    EXPECT_TRUE(BV::canIgnoreActivationAction(container, 0, false));
    EXPECT_TRUE(log.has("DEBUG",
                        QStringLiteral("Skipping activation of %1 as it is already active (status: 4)").arg(description)));

    container->setStatus(21);
    EXPECT_FALSE(BV::canActivate(container));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Activation disabled for %1, status: 21").arg(description)));
    container->setStatus(-32);
    EXPECT_TRUE(BV::canActivate(container));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Activation enabled for %1, status: -32").arg(description)));
}

TEST(CatalogPredicates, RebootModeOfAKioskItem)
{
    using Mode = gpb_kiosk::KioskFileset_RebootMode;
    const struct {
        const char* what;
        std::optional<bool> reboot;
        std::optional<int> option;
        Mode mode;
    } cases[] = {
        { "no keys", {}, {}, gpb_kiosk::KioskFileset_RebootMode_None },
        { "no reboot, an option", false, 2, gpb_kiosk::KioskFileset_RebootMode_None },
        { "reboot without option", true, {}, gpb_kiosk::KioskFileset_RebootMode_Soft },
        { "reboot, option 0", true, 0, gpb_kiosk::KioskFileset_RebootMode_Soft },
        { "reboot, option 1", true, 1, gpb_kiosk::KioskFileset_RebootMode_Hard },
        { "reboot, option 2", true, 2, gpb_kiosk::KioskFileset_RebootMode_Hard },
    };
    for (const auto& c : cases) {
        PListDocument properties;
        if (c.reboot)
            properties.insert(rebootKey, *c.reboot);
        if (c.option)
            properties.insert(rebootOptionKey, *c.option);
        EXPECT_EQ(Catalog::rebootMode(properties), c.mode) << c.what;
    }
}

} // namespace
