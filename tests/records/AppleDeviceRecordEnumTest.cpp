// The enums of the Apple-device and MDM records: each table read in both directions, and each
// field's setter, getter and absent value on a record.

#include "records/BVIActivationLockByPassCode.h"
#include "records/BVIBackgroundTask.h"
#include "records/BVICommands.h"
#include "records/BVIFileVault2Configuration.h"
#include "records/BVIIOSSoftwareUpdateSettings.h"
#include "records/BVIMDMClient.h"
#include "tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using recordtest::checkEnumField;
using recordtest::EnumField;

TEST(AppleDeviceRecordEnum, EveryEnumFollowsItsTable)
{
    using F = BVIFileVault2Configuration;
    checkEnumField(EnumField<F, F::EType> { "type", &F::convertFromValueType, &F::convertToValueType,
                                            &F::textFromEnumType, &F::setType, &F::getType, 3 },
                   { { 1, 0, "Institutional" }, { 0, 1, "Personal" }, { 2, 2, "Personal and Institutional" },
                     { 3, 3, nullptr }, { -1, 3, nullptr } });

    using U = BVIIOSSoftwareUpdateSettings;
    checkEnumField(EnumField<U, U::ERecommendation_cadence> {
                       "recommendation_cadence", &U::convertFromValueRecommendation_cadence,
                       &U::convertToValueRecommendation_cadence, &U::textFromEnumRecommendation_cadence,
                       &U::setRecommendation_cadence, &U::getRecommendation_cadence, 3 },
                   { { 0, 0, "Both" }, { 2, 1, "Major" }, { 1, 2, "Minor" }, { 3, 3, nullptr }, { -1, 3, nullptr } });

    using M = BVIMDMClient;
    checkEnumField(EnumField<M, M::ENeeds_renaming_from_dep> {
                       "needs_renaming_from_dep", &M::convertFromValueNeeds_renaming_from_dep,
                       &M::convertToValueNeeds_renaming_from_dep, &M::textFromEnumNeeds_renaming_from_dep,
                       &M::setNeeds_renaming_from_dep, &M::getNeeds_renaming_from_dep, 4 },
                   { { 2, 0, "existing device" }, { 1, 1, "new device" }, { 0, 2, "not rename" },
                     { 3, 3, "placeholder" }, { 4, 4, nullptr }, { 9, 4, nullptr }, { -1, 4, nullptr } });

    using A = BVIActivationLockByPassCode;
    checkEnumField(EnumField<A, A::EStatus> { "status", &A::convertFromValueStatus, &A::convertToValueStatus,
                                              &A::textFromEnumStatus, &A::setStatus, &A::getStatus, 7 },
                   { { 4, 0, "MDM Code" }, { 5, 1, "MDM Code and Empty iCloud Code" },
                     { 6, 2, "MDM Code and iCloud Code" }, { 2, 3, "Removed" }, { 3, 4, "Retrieved Empty iCloud Code" },
                     { 1, 5, "Retrieved iCloud Code" }, { 0, 6, "Unknown" }, { 7, 7, nullptr }, { 8, 7, nullptr },
                     { -1, 7, nullptr } });
    checkEnumField(EnumField<A, A::EActivation_lock_setting> {
                       "activation_lock_setting", &A::convertFromValueActivation_lock_setting,
                       &A::convertToValueActivation_lock_setting, &A::textFromEnumActivation_lock_setting,
                       &A::setActivation_lock_setting, &A::getActivation_lock_setting, 4 },
                   { { 3, 0, "Allowed via iCloud" }, { 1, 1, "Disabled" }, { 2, 2, "Enabled via ADE" },
                     { 0, 3, "Unknown" }, { 4, 4, nullptr }, { -1, 4, nullptr } });

    using B = BVIBackgroundTask;
    checkEnumField(EnumField<B, B::EState> { "state", &B::convertFromValueState, &B::convertToValueState,
                                             &B::textFromEnumState, &B::setState, &B::getState, 4 },
                   { { 1, 0, "enabled" }, { 3, 1, "not-found" }, { 0, 2, "not-registered" },
                     { 2, 3, "requires-approval" }, { 4, 4, nullptr }, { -1, 4, nullptr } });
    checkEnumField(EnumField<B, B::EType> { "type", &B::convertFromValueType, &B::convertToValueType,
                                            &B::textFromEnumType, &B::setType, &B::getType, 5 },
                   { { 1, 0, "agent" }, { 3, 1, "app" }, { 0, 2, "daemon" }, { 2, 3, "login-item" },
                     { 4, 4, "user-item" }, { 5, 5, nullptr }, { -1, 5, nullptr } });

    using C = BVICommands;
    checkEnumField(EnumField<C, C::EStatus> { "status", &C::convertFromValueStatus, &C::convertToValueStatus,
                                              &C::textFromEnumStatus, &C::setStatus, &C::getStatus, 6 },
                   { { 1, 0, "Acknowledged" }, { 3, 1, "CommandFormatError" }, { 2, 2, "Error" }, { 4, 3, "NotNow" },
                     { 0, 4, "NotSent" }, { 5, 5, "Sent" }, { 6, 6, nullptr }, { 7, 6, nullptr }, { -1, 6, nullptr } });
}

TEST(AppleDeviceRecordEnum, NamedCasesOfTheTables)
{
    // The cases the service relies on, spelled out.
    BVIFileVault2Configuration fileVault;
    EXPECT_EQ(fileVault.getType(), BVIFileVault2Configuration::EType::Personal);
    fileVault.setType(BVIFileVault2Configuration::EType::Institutional);
    EXPECT_EQ(fileVault.value(QStringLiteral("type")), QVariant(qlonglong(1)));

    EXPECT_EQ(BVIIOSSoftwareUpdateSettings::convertFromValueRecommendation_cadence(1),
              BVIIOSSoftwareUpdateSettings::ERecommendation_cadence::Minor);
    EXPECT_FALSE(BVIIOSSoftwareUpdateSettings().hasRecommendation_cadence());

    EXPECT_EQ(BVIMDMClient().getNeeds_renaming_from_dep(), BVIMDMClient::ENeeds_renaming_from_dep::not_rename);
    // Both enums of the bypass code have an "Unknown", each at its own position.
    EXPECT_EQ(BVIActivationLockByPassCode().getStatus(), BVIActivationLockByPassCode::EStatus::Unknown);
    EXPECT_EQ(BVIActivationLockByPassCode().getActivation_lock_setting(),
              BVIActivationLockByPassCode::EActivation_lock_setting::Unknown);
    EXPECT_EQ(static_cast<int>(BVIActivationLockByPassCode::EStatus::Unknown), 6);
    EXPECT_EQ(static_cast<int>(BVIActivationLockByPassCode::EActivation_lock_setting::Unknown), 3);

    EXPECT_EQ(BVIBackgroundTask().getType(), BVIBackgroundTask::EType::daemon);
    EXPECT_EQ(BVIBackgroundTask().getState(), BVIBackgroundTask::EState::not_registered);
    EXPECT_EQ(BVICommands().getStatus(), BVICommands::EStatus::NotSent);
}

} // namespace
