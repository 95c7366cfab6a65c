#pragma once

// The custom-field values an administrator or a script wrote with the daemon's command-line
// modes into "custom.ini", and the file's legacy fields of the client record. A change of the
// file starts a scan.

#include "core/inventory/CustomField.h"
#include "core/inventory/InventoryScanner.h"

#include <QMutex>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QSettings;

class CustomFieldCmdLineScanner : public InventoryScanner {
    Q_OBJECT

public:
    // Larger files read as an access error.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    CustomFieldCmdLineScanner(QObject* parent, const QString& path);
    ~CustomFieldCmdLineScanner() override;

    void setFieldList(const CustomFieldList& list);
    BVIMacOSClient runScanner() override;
    // The entries of the Client Command Line fields that the file holds.
    BVIMacOSClient readNewCustomFieldValues(const QSettings& settings);
    static void createEmptyValues(QSettings* settings, const QStringList& keys);

    QFileSystemWatcher* watcher() const { return m_watcher; }

private:
    // Main thread: watches the file when it exists and is not watched yet.
    void watchFile();

    QString m_path;
    QFileSystemWatcher* m_watcher;
    CustomFieldList m_fields;
    QMutex m_mutex;
};
