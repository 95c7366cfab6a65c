#include "core/system/ClientFingerprint.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Utilities.h"

#include <atomic>

namespace BV {
namespace {

std::atomic<ClientFingerprint::ImagingModeSource> s_imagingModeSource { nullptr };

bool isImagingMode()
{
    const ClientFingerprint::ImagingModeSource source = s_imagingModeSource.load(std::memory_order_acquire);
    return source && source();
}

bool isKnownBuggyFingerprint(const QString& fingerprint, bool imagingMode)
{
    static const QString macEmptyFingerprint = Utilities::sha1(QByteArrayLiteral("1"));
    static const QString winEmptyFingerprint = Utilities::sha1(QByteArrayLiteral("2"));
    if (imagingMode && !fingerprint.startsWith(QLatin1String("ivs-")))
        return true;
    return fingerprint == macEmptyFingerprint || fingerprint == winEmptyFingerprint;
}

} // namespace

ClientFingerprint::ClientFingerprint()
    : FingerprintHandler(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, QStringLiteral("Client"),
                         QStringLiteral("ClientMachineFingerprint"))
{
}

QString ClientFingerprint::getMachineFingerprint()
{
    const std::lock_guard<std::recursive_mutex> lock(fingerprintMutex());
    QString fingerprint = getStoredFingerprint();
    if (isKnownBuggyFingerprint(fingerprint, isImagingMode())) {
        DLOG(FATAL, "Detected a known bad stored fingerprint: %1. A new fingerprint will generated.", fingerprint);
        fingerprint.clear();
    }
    if (fingerprint.isEmpty()) {
        fingerprint = generate();
        setStoredFingerprint(fingerprint);
    }
    return fingerprint;
}

QString ClientFingerprint::generate()
{
    return generateMachineFingerprint();
}

void ClientFingerprint::setImagingModeSource(ImagingModeSource source)
{
    s_imagingModeSource.store(source, std::memory_order_release);
}

} // namespace BV
