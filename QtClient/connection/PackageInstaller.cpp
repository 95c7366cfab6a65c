#include "QtClient/connection/PackageInstaller.h"

#include "QtClient/connection/ServiceManager.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"

#include <QFileInfo>

#include <atomic>

namespace {

const QString kInstaller = QStringLiteral("/usr/sbin/installer");
// What is kept of each of the installer's output channels for the log.
constexpr qint64 kOutputLimit = 64 * 1024;
std::atomic<int> s_installerTimeoutMs { 300000 };

} // namespace

PackageInstaller::PackageInstaller(QString applicationName, FetchFunction fetchFunction)
    : m_applicationName(std::move(applicationName))
    , m_fetchFunction(std::move(fetchFunction))
{
}

PackageInstaller::~PackageInstaller() = default;

bool PackageInstaller::installPackage(const QString& packagePath, const QString& serviceLabel)
{
    DLOG(INFO, "Starting package installation: %1", packagePath);
    if (!QFileInfo::exists(packagePath)) {
        DLOG(FATAL, "Package file does not exist: %1", packagePath);
        return false;
    }
    FileHashVerifier verifier(m_applicationName, m_fetchFunction);
    if (!verifier.verifyFileHash(packagePath)) {
        DLOG(FATAL, "Package hash verification failed: %1", packagePath);
        return false;
    }
    if (!serviceLabel.isEmpty() && !stopService(serviceLabel)) {
        DLOG(FATAL, "Failed to stop service: %1", serviceLabel);
        return false;
    }
    const int result = runInstaller(packagePath);
    if (result != 0)
        DLOG(FATAL, "Package installation failed with exit code: %1", result);
    // Started again whatever the installer gave.
    bool started = true;
    if (!serviceLabel.isEmpty() && !startService(serviceLabel)) {
        DLOG(FATAL, "Failed to restart service after installation: %1", serviceLabel);
        started = false;
    }
    return result == 0 && started;
}

bool PackageInstaller::stopService(const QString& label)
{
    return ServiceManager({ label }).stopServices();
}

bool PackageInstaller::startService(const QString& label)
{
    return ServiceManager({ label }).startServices();
}

int PackageInstaller::runInstaller(const QString& packagePath)
{
    DLOG(INFO, "Installing package with installer command...");
    BV::ProcessRequest request;
    request.program = kInstaller;
    request.arguments = QStringList { QStringLiteral("-pkg"), packagePath, QStringLiteral("-target"), QStringLiteral("/") };
    request.timeoutMs = s_installerTimeoutMs.load();
    request.separateErrorOutput = true;
    request.outputLimit = kOutputLimit;
    // The next start installs again.
    request.endAtShutdown = true;
    request.ownProcessGroup = true;
    request.started = m_installerStarted;
    const BV::ProcessResult result = BV::Utilities::runProcess(request);
    if (!result.finished) {
        if (isShutdownRequested()) {
            DLOG(INFO, "Package installation abandoned: the daemon is stopping");
            return -1;
        }
        DLOG(FATAL, "Package installation timeout");
        return -1;
    }
    if (!result.output.isEmpty())
        DLOG(DEBUG, "Installer output: %1", QString::fromLocal8Bit(result.output));
    if (!result.errorOutput.isEmpty())
        DLOG(DEBUG, "Installer error: %1", QString::fromLocal8Bit(result.errorOutput));
    if (result.exitCode != 0)
        return result.exitCode;
    DLOG(INFO, "Package installed successfully");
    return 0;
}

void PackageInstaller::setInstallerTimeoutForTests(int milliseconds)
{
    s_installerTimeoutMs.store(milliseconds);
}
