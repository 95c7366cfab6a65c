#pragma once

// The running system's version, read once per process from
// "/System/Library/CoreServices/SystemVersion.plist" (under the platform root).

#include <QString>
#include <QtGlobal>

class OSVersion {
public:
    quint32 major = 0;
    quint16 minor = 0;
    quint16 patch = 0;
    QString build;
    QString productName;
    // Empty on this platform; only setEditionForTests sets it.
    QString edition;

    // The process-wide version, read while major, minor and patch are all 0 (a missing or
    // unreadable file leaves them so, and the next call tries again). "10.16" reads as 11.
    // No lock: first called on the main thread at start-up, only read afterwards.
    static OSVersion& systemVersion();

    // orLater: this version is major.minor or later; else major and minor equal (the patch is
    // ignored).
    bool is(quint32 majorVersion, quint32 minorVersion, bool orLater) const;
    // orLater: this major at least majorVersion; else equal.
    bool is(quint32 majorVersion, bool orLater) const;
    // "major.minor", or "major.minor.patch".
    QString toString(bool majorAndMinorOnly) const;

    // Tests: these change the process-wide version without locking, until
    // resetVersionAfterTests, which makes the next use read the file again.
    static OSVersion& getMutableSystemVersionForTests();
    void setVersionForTests(quint32 majorVersion, quint32 minorVersion);
    void setEditionForTests(const QString& text);
    void resetVersionAfterTests();

    static OSVersion singleton_version;

private:
    bool isUnread() const { return major == 0 && minor == 0 && patch == 0; }
};
