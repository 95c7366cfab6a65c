// The service-manager items of the daemon and the GUI agent (InstallerSupport::setupLoginItem).

#include "QtClient/Mac/InstallerSupport.h"

#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "core/foundation/ServiceLabels.h"
#include "core/plist/PListDocument.h"
#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// The programs as the service manager names them; the item files live under the platform root.
const QString kBundlePath = QStringLiteral("/usr/local/sbin/Brevane.app");
const QString kDaemonExecutable = kBundlePath + QStringLiteral("/Contents/MacOS/bvcld");
const QString kGuiAgentApplication = kBundlePath + QStringLiteral("/Contents/Resources/bvGUI.app");
const QString kGuiAgentExecutable = kGuiAgentApplication + QStringLiteral("/Contents/MacOS/bvGUI");

const QString kOldLoginItemsFile = QStringLiteral("/Library/Preferences/com.apple.SystemLoginItems.plist");
const QString kOldLoginItemsKey = QStringLiteral("AutoLaunchedApplicationDictionary");
const QString kObsoleteStartupItem = QStringLiteral("/System/Library/StartupItems/BVClient");

const QString kDisabledKey = QStringLiteral("Disabled");

struct ServiceItem {
    QString folder;
    const char* label;
    QString executable;
    QStringList sessionTypes; // empty: the key is left out
};

QString itemPath(const ServiceItem& item)
{
    return BV::Platform::path(item.folder) + QLatin1Char('/') + QLatin1String(item.label) + QStringLiteral(".plist");
}

// Items and the login list are written whole, 0644 from the start.
bool saveDocument(const PListDocument& document, const QString& path)
{
    const QByteArray bytes = document.toData(true);
    if (bytes.isEmpty())
        return false;
    BV::Platform::makeFolderPath(QFileInfo(path).absolutePath(), 0755);
    return BV::FileSystem::writeFileAtomically(path, bytes, 0644);
}

void removeGuiAgentFromOldLoginItems()
{
    const QString path = BV::Platform::path(kOldLoginItemsFile);
    PListDocument document = PListDocument::fromPath(path, false);
    QVariantList entries = document.value(kOldLoginItemsKey).toList();
    bool removed = false;
    for (qsizetype i = 0; i < entries.size();) {
        if (entries.at(i).toMap().value(QStringLiteral("Path")).toString() == kGuiAgentApplication) {
            DLOG(DEBUG, "Found bvGUI.app in the SystemLoginItems list - and removing it");
            entries.removeAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (!removed)
        return;
    DLOG(DEBUG, "Rewriting the SystemLoginItems plist information");
    document.insert(kOldLoginItemsKey, entries);
    saveDocument(document, path);
}

// An existing item only loses a true "Disabled"; a missing one is created. True when the item
// was missing.
bool repairItem(const ServiceItem& item)
{
    const QString path = itemPath(item);
    if (QFileInfo::exists(path)) {
        PListDocument document = PListDocument::fromPath(path, false);
        if (document.value(kDisabledKey).toBool()) {
            document.insert(kDisabledKey, false);
            saveDocument(document, path);
            DLOG(INFO, "Removed disabled key from %1", path);
        }
        return false;
    }
    return true;
}

void createItem(const ServiceItem& item)
{
    PListDocument document;
    document.insert(QStringLiteral("RunAtLoad"), true);
    document.insert(QStringLiteral("LowPriorityIO"), true);
    document.insert(QStringLiteral("Nice"), qint64(20));
    document.insert(QStringLiteral("KeepAlive"), true);
    document.insert(QStringLiteral("Label"), QString::fromLatin1(item.label));
    document.insert(QStringLiteral("ProgramArguments"), QStringList { item.executable });
    if (!item.sessionTypes.isEmpty())
        document.insert(QStringLiteral("LimitLoadToSessionType"), item.sessionTypes);
    saveDocument(document, itemPath(item));
}

} // namespace

void InstallerSupport::setupLoginItem()
{
    removeGuiAgentFromOldLoginItems();

    const ServiceItem daemon { QStringLiteral("/Library/LaunchDaemons"), BV::ServiceLabels::kDaemon, kDaemonExecutable,
                               {} };
    if (repairItem(daemon)) {
        DLOG(INFO, "LaunchDaemon missing, recreating it.");
        createItem(daemon);
        DLOG(INFO, "Finished creating LaunchDaemon");
    }

    const QString startupItem = BV::Platform::path(kObsoleteStartupItem);
    if (QFileInfo::exists(startupItem)) {
        DLOG(INFO, "Deleting obsolete StartupItem: %1", startupItem);
        BV::PathTool::deletePathRecursively(startupItem, true, false);
    }

    const ServiceItem agent { QStringLiteral("/Library/LaunchAgents"), BV::ServiceLabels::kGuiAgent,
                              kGuiAgentExecutable, { QStringLiteral("LoginWindow"), QStringLiteral("Aqua") } };
    if (repairItem(agent)) {
        DLOG(INFO, "LaunchAgent missing, recreating it.");
        createItem(agent);
    }
}
