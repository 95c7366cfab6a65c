#include "QtClient/Mac/ProfileHelper.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace {

const QString kProfilesTool = QStringLiteral("/usr/bin/profiles");
constexpr int kToolTimeoutMs = 30000;
constexpr qint64 kCacheSeconds = 60;

// Runs the tool with the option and "-o <file>" in a temporary folder and reads the file it
// wrote (the path given, or that path with ".plist"); nothing when there is no file to read.
std::optional<PListDocument> readProfilesToolOutput(const QString& option, const char* caller)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        DLOG(FATAL, "[%1]: Failed to get the list of installed profiles.", caller);
        return std::nullopt;
    }
    const QString output = folder.filePath(QStringLiteral("profiles"));
    const QStringList arguments { option, QStringLiteral("-o"), output };
    const BV::ProcessResult result = BV::Utilities::runProcess(kProfilesTool, arguments, kToolTimeoutMs);
    if (option == QLatin1String("-P")) {
        DLOG(DEBUG, "[%1] Process (%2 %3) returned exitStatus: %4, exitCode: %5", caller, kProfilesTool,
             arguments.join(QLatin1Char(' ')), result.crashed ? 1 : 0, result.exitCode);
    }
    QString path = output;
    if (!QFileInfo(path).isFile())
        path += QStringLiteral(".plist");
    if (!QFileInfo(path).isFile()) {
        DLOG(FATAL, "[%1]: Failed to get the list of installed profiles - could not open plist file.", caller);
        return std::nullopt;
    }
    return PListDocument::fromPath(path, false);
}

} // namespace

QMap<bool, QPair<QDateTime, QList<QVariant>>> ProfileHelper::ms_cache;
QList<QVariant> ProfileHelper::s_allConfigurationProfiles;

QList<QVariant> ProfileHelper::getProfilesList(bool computerLevel)
{
    const auto cached = ms_cache.constFind(computerLevel);
    if (cached != ms_cache.cend() && cached->first.secsTo(QDateTime::currentDateTime()) < kCacheSeconds)
        return cached->second;
    const std::optional<PListDocument> document =
        readProfilesToolOutput(computerLevel ? QStringLiteral("-C") : QStringLiteral("-L"), "getProfilesList");
    if (!document)
        return cached != ms_cache.cend() ? cached->second : QList<QVariant>();
    const QList<QVariant> profiles = document->isEmpty() ? QList<QVariant>() : document->first().toList();
    ms_cache.insert(computerLevel, { QDateTime::currentDateTime(), profiles });
    return profiles;
}

void ProfileHelper::clearCache()
{
    ms_cache.clear();
}

void ProfileHelper::reloadAllConfigurationProfiles()
{
    s_allConfigurationProfiles.clear();
    const std::optional<PListDocument> document =
        readProfilesToolOutput(QStringLiteral("-P"), "reloadAllConfigurationProfiles");
    if (!document)
        return;
    for (const QVariant& scope : *document)
        s_allConfigurationProfiles += scope.toList();
    DLOG(INFO, "[%1] /usr/bin/profiles -P returned %2 profiles", "reloadAllConfigurationProfiles",
         s_allConfigurationProfiles.size());
    for (const QVariant& profile : std::as_const(s_allConfigurationProfiles))
        DLOG(INFO, "[%1] Profile: %2", "reloadAllConfigurationProfiles",
             profile.toMap().value(QStringLiteral("ProfileIdentifier")).toString());
}

QList<QVariant> ProfileHelper::getAllConfigurationProfiles()
{
    return s_allConfigurationProfiles;
}

bool ProfileHelper::isFDEwithPRKProfileInstalled()
{
    for (const QVariant& entry : getProfilesList(false)) {
        for (const QVariant& item : entry.toMap().value(QStringLiteral("ProfileItems")).toList()) {
            const QVariantMap payload = item.toMap();
            if (payload.value(QStringLiteral("PayloadType")).toString() != QLatin1String("com.apple.MCX.FileVault2"))
                continue;
            const bool useRecoveryKey
                = payload.value(QStringLiteral("PayloadContent")).toMap().value(QStringLiteral("UseRecoveryKey")).toBool();
            DLOG(INFO, "Full disk encryption (FDE) profile installed with UseRecoveryKey=%1",
                 useRecoveryKey ? "yes" : "no");
            return useRecoveryKey;
        }
    }
    return false;
}

bool ProfileHelper::isMDMEnrolled()
{
    for (const QVariant& entry : getProfilesList(true)) {
        const QVariantMap profile = entry.toMap();
        if (profile.value(QStringLiteral("ProfileType")).toString() == QLatin1String("Configuration")
            && profile.value(QStringLiteral("ProfileIdentifier")).toString().startsWith(kMdmEnrolmentProfilePrefix))
            return true;
    }
    return false;
}
