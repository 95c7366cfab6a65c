#include "QtClient/inventory/ApplicationScanner.h"

#include "QtClient/inventory/ProcessMonitor.h"
#include "core/foundation/DLog.h"
#include "core/software/InstallerInfo.h"

#include <algorithm>

ApplicationScanner::ApplicationScanner(QObject* parent)
    : InventoryScanner(parent)
    , m_processMonitor(std::make_shared<ProcessMonitor>())
{
}

ApplicationScanner::~ApplicationScanner()
{
    waitForScan();
}

bool ApplicationScanner::usageEnrichment() const
{
    QMutexLocker lock(&m_monitorMutex);
    return m_processMonitor != nullptr;
}

void ApplicationScanner::slotAllowedUserDataCollectionChanged(bool allowed)
{
    {
        QMutexLocker lock(&m_monitorMutex);
        if (!allowed)
            m_processMonitor.reset();
        else if (!m_processMonitor)
            m_processMonitor = std::make_shared<ProcessMonitor>();
    }
    startScan();
}

BVIMacOSClient ApplicationScanner::runScanner()
{
    std::shared_ptr<ProcessMonitor> monitor;
    {
        QMutexLocker lock(&m_monitorMutex);
        monitor = m_processMonitor;
    }
    const std::vector<BVIApplication> found = InstallerInfo::enumerateInstalledProducts(scanWatcher());
    JsonObjectList<BVIApplication> applications(found.begin(), found.end());
    sortAndSanitizeApplicationList(applications);
    DLOG(DEBUG, "[%1] enrich application information with usage info: %2", "runScanner", monitor ? "yes" : "no");
    if (monitor)
        monitor->updateApplicationUsageInfo(&applications);

    BVIMacOSClient result;
    if (!applications.empty())
        result.setApplications(applications);
    return result;
}

void ApplicationScanner::sortAndSanitizeApplicationList(JsonObjectList<BVIApplication>& applications)
{
    const auto hashOf = [](const BVIApplication& application) {
        return application.value(BVIBaseClass::kUniqueHashKey).toString();
    };
    std::sort(applications.begin(), applications.end(), [&](const BVIApplication& a, const BVIApplication& b) {
        const QString hashA = hashOf(a);
        const QString hashB = hashOf(b);
        if (hashA != hashB)
            return hashA < hashB;
        return a.getInstall_size() > b.getInstall_size();
    });
    if (applications.empty())
        return;
    JsonObjectList<BVIApplication> kept;
    kept.reserve(applications.size());
    QString referenceHash = hashOf(applications.front());
    kept.push_back(applications.front());
    for (std::size_t i = 1; i < applications.size(); ++i) {
        const BVIApplication& application = applications[i];
        const QString hash = hashOf(application);
        if (hash == referenceHash && application.getInstall_size() == 0) {
            DLOG(INFO, "Duplicate application with name %1 and install size zero has been ignored.",
                 application.getName());
            continue;
        }
        referenceHash = hash;
        kept.push_back(application);
    }
    applications = std::move(kept);
}
