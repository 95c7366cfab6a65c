#include "core/filesets/ActivationState.h"

#include "core/filesets/FilesetPropertyKeys.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QMap>

namespace {

// Built on first use, kept to the end of the process.
const QMap<ActivationState, QString>& stateTexts()
{
    static const QMap<ActivationState, QString> texts {
        { ActivationState::Requirements, QStringLiteral("requirements") },
        { ActivationState::Preflight, QStringLiteral("preflight") },
        { ActivationState::Activation, QStringLiteral("activation") },
        { ActivationState::Postflight, QStringLiteral("postflight") },
        { ActivationState::Verification, QStringLiteral("verification") },
        { ActivationState::PreUninstallation, QStringLiteral("preuninstallation") },
        { ActivationState::PostUninstallation, QStringLiteral("postuninstallation") },
    };
    return texts;
}

} // namespace

QList<ActivationState> activationStateList()
{
    return stateTexts().keys();
}

QString activationStateToString(ActivationState state)
{
    return stateTexts().value(state);
}

QString activationStateName(ActivationState state)
{
    const char* name = nullptr;
    switch (state) {
    case ActivationState::Requirements:
        name = QT_TRANSLATE_NOOP("QObject", "Requirement Scripts");
        break;
    case ActivationState::Preflight:
        name = QT_TRANSLATE_NOOP("QObject", "Preflight Scripts");
        break;
    case ActivationState::Activation:
        name = QT_TRANSLATE_NOOP("QObject", "Activation Scripts");
        break;
    case ActivationState::Postflight:
        name = QT_TRANSLATE_NOOP("QObject", "Postflight Scripts");
        break;
    case ActivationState::Verification:
        name = QT_TRANSLATE_NOOP("QObject", "Verification Scripts");
        break;
    case ActivationState::PreUninstallation:
        name = QT_TRANSLATE_NOOP("QObject", "Pre-Uninstallation Scripts");
        break;
    case ActivationState::PostUninstallation:
        name = QT_TRANSLATE_NOOP("QObject", "Post-Uninstallation Scripts");
        break;
    case ActivationState::PackageInstallerScript:
        name = QT_TRANSLATE_NOOP("QObject", "Package Installer Script");
        break;
    }
    return name ? QCoreApplication::translate("QObject", name) : QString();
}

QString key(ActivationState state)
{
    switch (state) {
    case ActivationState::Requirements:
        return requirementScriptsKey;
    case ActivationState::Preflight:
        return preflightScriptsKey;
    case ActivationState::Activation:
        return activationScriptsKey;
    case ActivationState::Postflight:
        return postflightScriptsKey;
    case ActivationState::Verification:
        return verificationScriptsKey;
    case ActivationState::PreUninstallation:
        return preUninstallationScriptsKey;
    case ActivationState::PostUninstallation:
        return postUninstallationScriptsKey;
    case ActivationState::PackageInstallerScript:
        break;
    }
    return QString();
}

QDataStream& operator<<(QDataStream& stream, ActivationState state)
{
    return stream << static_cast<qint8>(state);
}

QDataStream& operator>>(QDataStream& stream, ActivationState& state)
{
    qint8 value = 0;
    stream >> value;
    state = static_cast<ActivationState>(value);
    return stream;
}
