#pragma once

// The registries of expression and logical operators: type number and wire name to display
// name and a factory. Filled while the program starts, only read afterwards. Display names are
// kept as source texts and translated when read (context "QObject").

#include "core/smart_groups/RegistrationGuard.h"
#include "core/smart_groups/RuleOperator.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>

template <typename OperatorClass>
class RuleOperatorRegistry {
public:
    using Type = typename OperatorClass::Type;

    struct Info {
        Type type {};
        QString name;
        QString displayName;
        std::function<std::unique_ptr<OperatorClass>()> creator;
    };

    RuleOperatorRegistry() = delete;

    // Replaces an entry of the same type or name. A failure is reported on standard error and
    // leaves the operator unregistered.
    template <typename ConcreteOperator>
    static void registerOperator(Type type, const QString& name, const QString& displayName)
    {
        guardRegistration(name, [&] {
            insert(Info { type, name, displayName, [] { return std::make_unique<ConcreteOperator>(); } });
        });
    }

    // A new operator with its type set, or null for an unregistered type.
    static std::unique_ptr<OperatorClass> createOperator(Type type);
    static QString operatorName(Type type);
    static QString operatorDisplayName(Type type);
    // Exact, case-sensitive; an unregistered name gives 0 with ok false.
    static Type operatorTypeFromName(const QString& name, bool* ok = nullptr);
    static bool isKnownOperatorType(quint32 type);

    static QMap<Type, Info>& operatorMap();
    static QMap<QString, Info>& operatorNameMap();

private:
    static void insert(const Info& info);
};

extern template class RuleOperatorRegistry<ExpressionOperator>;
extern template class RuleOperatorRegistry<LogicalOperator>;

using ExpressionOperatorRegistry = RuleOperatorRegistry<ExpressionOperator>;
using LogicalOperatorRegistry = RuleOperatorRegistry<LogicalOperator>;
