#include "core/system/FingerprintHandler.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/system/ProgramFolder.h"

#include <QFile>

namespace BV {
namespace {

// Where the marker file is looked for.
ProgramFolder& markerFolder()
{
    static ProgramFolder folder;
    return folder;
}

} // namespace

FingerprintHandler::FingerprintHandler(QSettings::Scope scope, const QString& organization,
                                       const QString& application, const QString& key)
    : m_scope(scope)
    , m_organization(organization)
    , m_application(application)
    , m_key(key)
{
}

FingerprintHandler::~FingerprintHandler() = default;

QString FingerprintHandler::getStoredFingerprint()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_cachedFingerprint.isEmpty()) {
        const std::unique_ptr<QSettings> settings = Utilities::localSettings(m_scope, m_organization, m_application);
        m_cachedFingerprint = settings->value(m_key).toString();
    }
    return m_cachedFingerprint;
}

void FingerprintHandler::setStoredFingerprint(const QString& fingerprint)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    {
        const std::unique_ptr<QSettings> settings = Utilities::localSettings(m_scope, m_organization, m_application);
        settings->setValue(m_key, fingerprint);
    }
    m_cachedFingerprint = fingerprint;
}

void FingerprintHandler::clearStoredFingerprint()
{
    setStoredFingerprint(QString());
}

void FingerprintHandler::processClearFingerprintFile()
{
    const QString marker = qstr("%1%2bvcld.clearfingerprint", markerFolder().path(), "/");
    if (!QFile::exists(marker))
        return;
    DLOG(INFO, "file bvcld.clearfingerprint exists, will recompute fingerprint");
    QFile::remove(marker);
    clearStoredFingerprint();
}

void FingerprintHandler::setMarkerFolderForTests(const QString& folder)
{
    markerFolder().setOverride(folder);
}

} // namespace BV
