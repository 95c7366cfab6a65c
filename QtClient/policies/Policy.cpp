#include "QtClient/policies/Policy.h"
#include "QtClient/policies/PolicyPayloads.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Every payload type is known before main, wherever a policy is read.
const PolicyPayloadFactoryRegister<BlockerScriptPayload> registerBlockerScript;
const PolicyPayloadFactoryRegister<SoftwareUpdatePayload> registerSoftwareUpdate;
const PolicyPayloadFactoryRegister<KioskPayload> registerKiosk;
const PolicyPayloadFactoryRegister<PolicyGeneralPayload> registerPolicyGeneral;
const PolicyPayloadFactoryRegister<DDMGeneralPayload> registerDDMGeneral;
const PolicyPayloadFactoryRegister<DDMAssetGeneralPayload> registerDDMAssetGeneral;
const PolicyPayloadFactoryRegister<GeofencePayload> registerGeofence;

} // namespace

void registrationFailed()
{
    std::fputs("FAILED TO REGISTER bundleId\n", stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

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

QString Policy::name() const
{
    for (const auto& payload : m_payloads) {
        const QString type = payload->bundleId();
        if (type == PolicyGeneralPayload::_bundleId())
            return static_cast<const PolicyGeneralPayload*>(payload.get())->name();
        if (type == DDMGeneralPayload::_bundleId())
            return static_cast<const DDMGeneralPayload*>(payload.get())->name();
        if (type == DDMAssetGeneralPayload::_bundleId())
            return static_cast<const DDMAssetGeneralPayload*>(payload.get())->name();
    }
    return QCoreApplication::translate("Policy", "Unnamed");
}

QList<QPair<QString, bool>> Policy::configuredPayloads(const QList<QVariant>& list)
{
    QList<QPair<QString, bool>> configured;
    for (const QVariant& element : list) {
        const std::unique_ptr<PolicyPayload> payload(PolicyPayloadFactory::createInstance(element.toMap()));
        if (payload)
            configured.append({ payload->bundleId(), payload->isUnique() });
    }
    return configured;
}

QList<QVariant> Policy::getPayloadByBundleID(const QList<QVariant>& list, const QString& identifier,
                                             unsigned int filesetId)
{
    QList<QVariant> found;
    for (const QVariant& element : list) {
        const std::unique_ptr<PolicyPayload> payload(PolicyPayloadFactory::createInstance(element.toMap()));
        if (!payload || payload->bundleId() != identifier)
            continue;
        payload->set_fsId(filesetId);
        found.append(payload->toVariant());
    }
    return found;
}
