#pragma once

// The registry of rule fields: type number to wire name, display name, hidden flag and a
// factory. Filled while the program starts, only read afterwards. Display names are kept as
// source texts and translated when read (context "QObject").

#include "core/smart_groups/ExpressionField.h"
#include "core/smart_groups/RegistrationGuard.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class ExpressionFieldRegistry {
public:
    struct Info {
        QString name;
        QString displayName;
        bool hidden = false;
        std::function<std::unique_ptr<ExpressionField>()> creator;
    };

    ExpressionFieldRegistry() = delete;

    // Replaces an entry of the same type. A failure is reported on standard error and leaves
    // the field unregistered.
    template <typename Field>
    static void registerField(ExpressionField::Type type, const QString& name, const QString& displayName, bool hidden)
    {
        guardRegistration(name, [&] {
            insert(type, Info { name, displayName, hidden, [] { return std::make_unique<Field>(); } });
        });
    }

    // A new field with its type set, or null for an unregistered type.
    static std::unique_ptr<ExpressionField> createField(ExpressionField::Type type);
    static QString name(ExpressionField::Type type);
    static QString displayName(ExpressionField::Type type);
    // The first type in ascending order with exactly this name; else 0 with ok false.
    static ExpressionField::Type fieldTypeFromName(const QString& name, bool* ok = nullptr);
    // Every field that is not hidden.
    static QMap<ExpressionField::Type, QString> fieldsAndDisplayNames();
    static bool isKnownFieldType(quint16 type);

    static QMap<ExpressionField::Type, Info>& fieldMap();

private:
    static void insert(ExpressionField::Type type, const Info& info);
};

// Every field type, 0 to 9.
QSet<ExpressionField::Type> s_smartGroupFields();
