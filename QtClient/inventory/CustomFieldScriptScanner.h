#pragma once

// The values of the custom fields that a client script supplies: each field's macOS script
// runs in turn on the scanner's pool thread, and its output becomes the field's value.

#include "core/inventory/CustomField.h"
#include "core/inventory/InventoryScanner.h"

#include <QByteArray>
#include <QMutex>
#include <QVariant>
#include <QVariantMap>

#include <atomic>

class CustomFieldScriptScanner : public InventoryScanner {
    Q_OBJECT

public:
    static constexpr int kScriptWaitSeconds = 120;

    explicit CustomFieldScriptScanner(QObject* parent);
    ~CustomFieldScriptScanner() override;

    void setFieldList(const CustomFieldList& list);
    BVIMacOSClient runScanner() override;
    // The status of the output as the field's value (value set), or -1 when the field's entry
    // is already stored in values.
    int convertAndValidateValue(const QSharedPointer<CustomField>& field, const QByteArray& output, QVariantMap& values,
                                BV::ScriptPlatform platform, QVariantMap& entry, QVariant& value) const;

    // The script's extension as it goes into the file name: 1 to 16 letters or digits, else "sh".
    static QString safeExtension(const QString& extension, const QString& fieldName);
    // How long one script may run; tests lower it.
    static void setScriptWaitSecondsForTesting(int seconds);

private:
    CustomFieldList m_fields;
    QMutex m_mutex;
};
