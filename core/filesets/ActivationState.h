#pragma once

// The phases of a fileset's life whose executables and scripts run, with their texts, display
// names and the property keys of their executable lists.

#include <QList>
#include <QString>
#include <QtGlobal>

class QDataStream;

enum class ActivationState : qint8 {
    Requirements = 1,
    Preflight = 2,
    Activation = 3,
    Postflight = 4,
    Verification = 5,
    PreUninstallation = 6,
    PostUninstallation = 7,
    PackageInstallerScript = 8,
};

// The states that have executable lists, 1 to 7, ascending.
QList<ActivationState> activationStateList();

// "requirements" ... "postuninstallation"; empty for 8 and unknown values.
QString activationStateToString(ActivationState state);

// The translated display name ("Requirement Scripts" ... "Package Installer Script"); empty
// for unknown values.
QString activationStateName(ActivationState state);

// The property key of the state's executable list; empty for 8 and unknown values.
QString key(ActivationState state);

// One signed 8-bit value.
QDataStream& operator<<(QDataStream& stream, ActivationState state);
QDataStream& operator>>(QDataStream& stream, ActivationState& state);
