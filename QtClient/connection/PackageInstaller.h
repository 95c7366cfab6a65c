#pragma once

// Installs one package file with the system installer, after checking its MD5 against the
// digests the server publishes for the application and after stopping the launch daemon the
// package replaces; that daemon is started again afterwards.

#include "core/http/FileHashVerifier.h"

#include <QString>

#include <functional>

class PackageInstaller {
public:
    using FetchFunction = FileHashVerifier::FetchFunction;

    // An empty fetch function stands for the MDM web service's digests.
    explicit PackageInstaller(QString applicationName, FetchFunction fetchFunction = {});
    virtual ~PackageInstaller();

    // True when the package was verified and installed and the service (an empty label: none)
    // was started again.
    virtual bool installPackage(const QString& packagePath, const QString& serviceLabel);

    bool stopService(const QString& label);
    bool startService(const QString& label);
    // 0 on success, the installer's exit code when it is not 0, -1 when it ran past the
    // time-out (it is killed then) or could not be run.
    int runInstaller(const QString& packagePath);

    // Tests: the installer's time-out, 300 s by default.
    static void setInstallerTimeoutForTests(int milliseconds);

    // Called with the process group the installer leads (its process id) once it has started:
    // the installer and what it starts run in a group of their own.
    void setInstallerStartedHook(std::function<void(qint64)> hook) { m_installerStarted = std::move(hook); }

private:
    const QString m_applicationName;
    const FetchFunction m_fetchFunction;
    std::function<void(qint64)> m_installerStarted;
};
