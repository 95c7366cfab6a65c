#pragma once

// A policy as the server assigns it: an ordered list of payload dictionaries, each typed by its
// "bundle_id", and the factory that turns a dictionary into the payload class registered for
// its type. A dictionary of a type nobody registered is no payload.

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A payload is its dictionary, as the server sent it.
class PolicyPayload : public QMap<QString, QVariant> {
public:
    static const QString kBundleIdKey;
    static const QString kFilesetIdKey;

    PolicyPayload() = default;
    explicit PolicyPayload(const QVariantMap& map);
    virtual ~PolicyPayload();

    // The payload type identifier.
    virtual QString bundleId() const = 0;
    // Whether a policy carries at most one payload of this type.
    virtual bool isUnique() const { return true; }
    virtual bool isUserScopeOnlyPayload() const { return false; }
    virtual bool isSystemScopeOnlyPayload() const { return false; }

    // "fsId"; 0 when absent or not a number.
    unsigned int fsId() const;
    void set_fsId(unsigned int filesetId);
    // A copy of the dictionary with "bundle_id" set to bundleId().
    QVariantMap toVariant() const;
};

// A process-wide map from payload type identifier to the function that makes that payload.
template <typename Function>
class PolicyAbstractFactory {
public:
    static QMap<QString, Function>& map()
    {
        static QMap<QString, Function> functions;
        return functions;
    }
    static void registerForm(const QString& identifier, Function function) { map().insert(identifier, std::move(function)); }
    // A copy of the stored function, or an empty one.
    static Function getFunction(const QString& identifier) { return map().value(identifier); }
};

class PolicyPayloadFactory : public PolicyAbstractFactory<std::function<PolicyPayload*(const QVariantMap&)>> {
public:
    // The new payload (owned by the caller) for the dictionary's "bundle_id"; null when no
    // function is registered for it.
    static PolicyPayload* createInstance(const QVariantMap& dictionary);
};

// Ends the process at once: a payload type that cannot be registered leaves policies unreadable.
[[noreturn]] void registrationFailed();

// Registers a factory function for T, which has a constructor from a dictionary and a static
// _bundleId().
template <typename T>
class PolicyPayloadFactoryRegister {
public:
    PolicyPayloadFactoryRegister()
    {
        try {
            PolicyPayloadFactory::registerForm(T::_bundleId(), [](const QVariantMap& map) -> PolicyPayload* {
                return new T(map);
            });
        } catch (...) {
            registrationFailed();
        }
    }
};

// The payloads of one policy, owned; moved, never copied.
class Policy {
public:
    Policy() = default;
    Policy(Policy&&) noexcept = default;
    Policy& operator=(Policy&&) noexcept = default;
    Policy(const Policy&) = delete;
    Policy& operator=(const Policy&) = delete;

    // One payload per dictionary that the factory knows, in list order.
    static Policy fromVariant(const QList<QVariant>& list);
    // The same; every element the factory does not know is appended unchanged to `rest`.
    static Policy fromVariant(const QList<QVariant>& list, QList<QVariant>& rest);
    // toVariant() of every payload, in order.
    QList<QVariant> toVariant() const;

    // The "name" of the first general, DDM general or DDM asset general payload; "Unnamed"
    // without one.
    QString name() const;
    // (type identifier, isUnique()) of every dictionary the factory knows, in order.
    static QList<QPair<QString, bool>> configuredPayloads(const QList<QVariant>& list);
    // toVariant() of every dictionary of that payload type, with "fsId" set to filesetId.
    static QList<QVariant> getPayloadByBundleID(const QList<QVariant>& list, const QString& identifier,
                                                unsigned int filesetId);

    // The payloads of type T, in order (the policy keeps them).
    template <typename T>
    QList<const T*> payloads() const
    {
        QList<const T*> found;
        for (const auto& payload : m_payloads) {
            if (payload->bundleId() == T::_bundleId())
                found.append(static_cast<const T*>(payload.get()));
        }
        return found;
    }
    // The first payload of type T; null when there is none.
    template <typename T>
    const T* payload() const
    {
        const QList<const T*> found = payloads<T>();
        return found.isEmpty() ? nullptr : found.front();
    }

    bool isEmpty() const { return m_payloads.empty(); }
    std::size_t size() const { return m_payloads.size(); }

private:
    std::vector<std::unique_ptr<PolicyPayload>> m_payloads;
};
