#include "QtClient/kiosk/Policy.h"

const QString PolicyPayload::kBundleIdKey = QStringLiteral("bundle_id");
const QString PolicyPayload::kFilesetIdKey = QStringLiteral("fsId");

PolicyPayload::PolicyPayload(const QVariantMap& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        insert(it.key(), it.value());
}

PolicyPayload::~PolicyPayload() = default;

unsigned int PolicyPayload::fsId() const
{
    bool ok = false;
    const unsigned int id = value(kFilesetIdKey).toUInt(&ok);
    return ok ? id : 0;
}

void PolicyPayload::set_fsId(unsigned int filesetId)
{
    insert(kFilesetIdKey, filesetId);
}

QVariantMap PolicyPayload::toVariant() const
{
    QVariantMap map = *this;
    map.insert(kBundleIdKey, bundleId());
    return map;
}

PolicyPayload* PolicyPayloadFactory::createInstance(const QVariantMap& dictionary)
{
    const auto function = getFunction(dictionary.value(PolicyPayload::kBundleIdKey).toString());
    return function ? function(dictionary) : nullptr;
}

Policy Policy::fromVariant(const QList<QVariant>& list)
{
    QList<QVariant> rest;
    return fromVariant(list, rest);
}

Policy Policy::fromVariant(const QList<QVariant>& list, QList<QVariant>& rest)
{
    Policy policy;
    for (const QVariant& element : list) {
        std::unique_ptr<PolicyPayload> payload(PolicyPayloadFactory::createInstance(element.toMap()));
        if (payload)
            policy.m_payloads.push_back(std::move(payload));
        else
            rest.append(element);
    }
    return policy;
}

QList<QVariant> Policy::toVariant() const
{
    QList<QVariant> list;
    for (const auto& payload : m_payloads)
        list.append(payload->toVariant());
    return list;
}
