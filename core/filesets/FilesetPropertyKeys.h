#pragma once

// The keys of the fileset properties: every key text the system reads or writes, one
// immutable constant each, made once at start-up.

#include <QString>

// Identity, classification and behaviour.
inline const QString filesetSubTypeKey = QStringLiteral("subType");
inline const QString filesetNameKey = QStringLiteral("name");
inline const QString isCriticalKey = QStringLiteral("isCritical");
inline const QString priorityKey = QStringLiteral("priority");
inline const QString requirementsKey = QStringLiteral("requirements");
inline const QString applyToActiveKey = QStringLiteral("applyToActive");
inline const QString ignorePermissionsKey = QStringLiteral("ignoreFolderPermissions");
inline const QString deleteListKey = QStringLiteral("deleteList");
inline const QString deleteActiveKey = QStringLiteral("deleteListActive");
inline const QString deleteVerifyKey = QStringLiteral("deleteAtVerify");
inline const QString fsInternalVersionKey = QStringLiteral("fsInternalVersionKey");
inline const QString fsSignedProfileFilesetWithoutVerifyKey = QStringLiteral("fsSignedProfileFilesetWithoutVerifyKey");
inline const QString isBVClientUpgradeKey = QStringLiteral("isBVClientUpgrade");

// Reboot and messages.
inline const QString rebootKey = QStringLiteral("reboot");
inline const QString rebootOptionKey = QStringLiteral("rebootOption");
inline const QString authenticatedRestartKey = QStringLiteral("authenticatedRestart");
inline const QString guiMessageKey = QStringLiteral("guiMessage");

// Kiosk presentation; "kioskInfo" wins over the older keys.
inline const QString kioskInfoKey = QStringLiteral("kioskInfo");
inline const QString kioskNameKey = QStringLiteral("kioskName");
inline const QString kioskOverrideNameKey = QStringLiteral("kioskOverrideName");
inline const QString kioskCategoryNameKey = QStringLiteral("kioskCategory");
inline const QString kioskCategoryIDKey = QStringLiteral("kioskCategoryID");
inline const QString kioskRecommendedKey = QStringLiteral("kioskRecommended");

// App-store link.
inline const QString iosApplicationId = QStringLiteral("iosApplicationId");
inline const QString iosApplicationType = QStringLiteral("iosApplicationType");
inline const QString iosApplicationITunesID = QStringLiteral("iosApplicationITunesId");
inline const QString installOnAppleSiliconKey = QStringLiteral("InstallOnAppleSilicon");
inline const QString automaticAppUpdatesKey = QStringLiteral("AutomaticAppUpdates");
inline const QString allowDownloadsOverCellularKey = QStringLiteral("AllowDownloadsOverCellular");
inline const QString EVIDKey = QStringLiteral("EVID");

// Profiles.
inline const QString mobileconfigKey = QStringLiteral("mobileconfigSettings");

// Executables: the binary and the old form, the per-state lists and the embedded scripts.
inline const QString kFSExecutableFiles = QStringLiteral("filesToExecute");
inline const QString kFSPExectuablePropertyArrayID = QStringLiteral("exec");
inline const QString fileExecKey = QStringLiteral("exec");
inline const QString kFSPExectuableFileID = QStringLiteral("ID");
inline const QString kFSPExectuableLaunchArgumentStringID = QStringLiteral("args");
inline const QString kFSPExecutableWaitToFinishID = QStringLiteral("wait");
inline const QString kFSPExecutableWaitTimeID = QStringLiteral("wtn#");
inline const QString kFSPExecutableLogOutput = QStringLiteral("DOZ");
inline const QString requirementScriptsKey = QStringLiteral("requirementScripts");
inline const QString preflightScriptsKey = QStringLiteral("preflightScripts");
inline const QString activationScriptsKey = QStringLiteral("activationScripts");
inline const QString postflightScriptsKey = QStringLiteral("postflightScripts");
inline const QString verificationScriptsKey = QStringLiteral("verificationScripts");
inline const QString preUninstallationScriptsKey = QStringLiteral("preUninstallationScripts");
inline const QString postUninstallationScriptsKey = QStringLiteral("postUninstallationScripts");
inline const QString embeddedScriptsKey = QStringLiteral("embeddedScripts");

// Installers and patches.
inline const QString isPatchInstaller = QStringLiteral("isPatchInstaller");
inline const QString patchInstallerIdentifier = QStringLiteral("patchInstallerIndentifier");
inline const QString patchInstallerName = QStringLiteral("patchInstallerName");
inline const QString patchInstallerInfoList = QStringLiteral("patchInstallerInfoList");
inline const QString useMsiUninstaller = QStringLiteral("useMsiUninstaller");
inline const QString customMsiInstallOptions = QStringLiteral("customMsiInstallOptions");

// Software updates.
inline const QString softwareUpdateID = QStringLiteral("softwareUpdateID");
inline const QString softwareUpdateVersion = QStringLiteral("softwareUpdateVersion");
inline const QString softwareUpdateDescription = QStringLiteral("softwareUpdateDescription");
inline const QString softwareUpdateCategory = QStringLiteral("softwareUpdateCategory");
inline const QString softwareUpdateSize = QStringLiteral("softwareUpdateSize");
inline const QString softwareUpdateKB = QStringLiteral("softwareUpdateKB");
inline const QString softwareUpdateSupportURL = QStringLiteral("softwareUpdateSupportURLs");

// Package managers and Windows.
inline const QString wingetPackageName = QStringLiteral("wingetPackageName");
inline const QString wingetPackageIdentifier = QStringLiteral("wingetPackageIdentifier");
inline const QString wingetPublisher = QStringLiteral("wingetPublisher");
inline const QString wingetPackageUrl = QStringLiteral("wingetPackageUrl");
inline const QString wingetDescription = QStringLiteral("wingetDescription");
inline const QString wingetUpgradeAutomatically = QStringLiteral("wingetUpgradeAutomatically");
inline const QString wingetUninstallWhenPassive = QStringLiteral("wingetUninstallWhenPassive");
inline const QString autopkgPackageName = QStringLiteral("autopkgPackageName");
inline const QString autopkgPackageVersion = QStringLiteral("autopkgPackageVersion");
inline const QString autopkgPackageIdentifier = QStringLiteral("autopkgPackageIdentifier");
inline const QString autopkgPublisher = QStringLiteral("autopkgPublisher");
inline const QString autopkgPackageUrl = QStringLiteral("autopkgPackageUrl");
inline const QString autopkgDescription = QStringLiteral("autopkgDescription");
inline const QString autopkgUninstallWhenPassive = QStringLiteral("autopkgUninstallWhenPassive");
inline const QString isWin64BitReadyKey = QStringLiteral("isWin64BitReady");
inline const QString disableWinRedirection = QStringLiteral("disableWinRedirection");

// Requirement words of "requirements": switches, platforms, architectures, macOS releases.
inline const QString platformKey = QStringLiteral("platformCheck");
inline const QString archKey = QStringLiteral("archCheck");
inline const QString systemKey = QStringLiteral("systemCheck");
inline const QString memoryKey = QStringLiteral("minimumMemory");
inline const QString osxKey = QStringLiteral("osxKey");
inline const QString windowsKey = QStringLiteral("windows");
inline const QString intelKey = QStringLiteral("intel");
inline const QString thirty2BitKey = QStringLiteral("32Bit");
inline const QString sixty4BitKey = QStringLiteral("64Bit");
inline const QString pantherKey = QStringLiteral("panther");
inline const QString tigerKey = QStringLiteral("tiger");
inline const QString leopardKey = QStringLiteral("leopard");
inline const QString snowLeopardKey = QStringLiteral("snowLeopard");
inline const QString lionKey = QStringLiteral("lion");
inline const QString mountainLionKey = QStringLiteral("mountainLion");
inline const QString mavericksKey = QStringLiteral("mavericks");
inline const QString yosemiteKey = QStringLiteral("yosemite");
inline const QString elCapitanKey = QStringLiteral("elCapitan");
inline const QString sierraKey = QStringLiteral("sierra");
inline const QString highSierraKey = QStringLiteral("highSierra");
inline const QString mojaveKey = QStringLiteral("mojave");
inline const QString catalinaKey = QStringLiteral("catalina");
inline const QString bigSurKey = QStringLiteral("bigSur");
inline const QString montereyKey = QStringLiteral("monterey");
inline const QString venturaKey = QStringLiteral("ventura");
inline const QString sonomaKey = QStringLiteral("sonoma");
inline const QString sequoiaKey = QStringLiteral("sequoia");
inline const QString tahoeKey = QStringLiteral("tahoe");
inline const QString goldenGateKey = QStringLiteral("goldenGate");
inline const QString futureCompatibilityKey = QStringLiteral("futureCompat");

// Defined for the server's vocabulary; nothing in the client reads or writes them.
inline const QString commentKey = QStringLiteral("comment");
inline const QString excludeListKey = QStringLiteral("excludeList");
inline const QString excludeListActiveKey = QStringLiteral("excludeListActive");
inline const QString useBrevaneNameKey = QStringLiteral("useBrevaneName");
inline const QString leopardUpgradeKey = QStringLiteral("leopardUpgrade");
inline const QString computerNameKey = QStringLiteral("computerName");
inline const QString ppcKey = QStringLiteral("ppc");
inline const QString siliconKey = QStringLiteral("silicon");
inline const QString iosKey = QStringLiteral("ios");
inline const QString xpKey = QStringLiteral("xp");
inline const QString vistaKey = QStringLiteral("vista");
inline const QString sevenKey = QStringLiteral("seven");
inline const QString eightKey = QStringLiteral("eight");
inline const QString eightOneKey = QStringLiteral("eightOne");
inline const QString windows10Key = QStringLiteral("windows10");
inline const QString windows11Key = QStringLiteral("windows11");
inline const QString winSrv2008r2Key = QStringLiteral("winSrv2008r2");
inline const QString winSrv2012Key = QStringLiteral("winSrv2012");
inline const QString winSrv2012r2Key = QStringLiteral("winSrv2012r2");
inline const QString winSrv2016Key = QStringLiteral("winSrv2016");
inline const QString winSrv2019Key = QStringLiteral("winSrv2019");
inline const QString winSrv2022Key = QStringLiteral("winSrv2022");
inline const QString winSrv2025Key = QStringLiteral("winSrv2025");
inline const QString colorKey = QStringLiteral("color");
inline const QString atomicVerificationKey = QStringLiteral("atomicVerification");
inline const QString kioskRatingKey = QStringLiteral("kioskRating");
inline const QString iOSHideableAttributeKey = QStringLiteral("iOSHideableAttributeKey");
inline const QString iOSLockableAttributeKey = QStringLiteral("iOSLockableAttributeKey");
inline const QString iOSRemovableAttributeKey = QStringLiteral("iOSRemovableAttributeKey");
inline const QString tapToPayScreenLockKey = QStringLiteral("TapToPayScreenLock");
inline const QString associatedDomainsKey = QStringLiteral("AssociatedDomains");
inline const QString associatedDomainsEnableDirectDownloadsKey = QStringLiteral("AssociatedDomainsEnableDirectDownloads");
inline const QString createdFromKey = QStringLiteral("createdFrom");
inline const QString iOSAppConfigKey = QStringLiteral("iOSAppConfig");
inline const QString extensionConfigsKey = QStringLiteral("ExtensionConfigs");
inline const QString dataAssetKey = QStringLiteral("DataAsset");
inline const QString assetsKey = QStringLiteral("Assets");
inline const QString perAppVPNUUIDKey = QStringLiteral("perAppVPNUUID");
inline const QString dnsProxyUUIDKey = QStringLiteral("dnsProxyUUID");
inline const QString contentFilterUUIDKey = QStringLiteral("contentFilterUUID");
inline const QString relayUUIDKey = QStringLiteral("relayUUID");
inline const QString customMsiUninstallOptionsKey = QStringLiteral("customMsiUninstallOptions");
inline const QString softwareUpdateNameKey = QStringLiteral("softwareUpdateName");
inline const QString softwareUpdatePlatformNameKey = QStringLiteral("softwareUpdatePlatformName");
inline const QString itunesAppChangeManagementStateKey = QStringLiteral("itunesAppChangeManagementState");
inline const QString assetTypeKey = QStringLiteral("assetType");
inline const QString assetAppConfigKey = QStringLiteral("assetAppConfig");
inline const QString previousDefaultRevisionIdKey = QStringLiteral("previous_default_revision_id");
inline const QString moveToAllUsersKey = QStringLiteral("moveToAllUsers");
inline const QString brevanePolicyFileIdKey = QStringLiteral("brevanePolicyFileId");
