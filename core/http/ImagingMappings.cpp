#include "core/http/ImagingMappings.h"

ImagingMappings ImagingMappings::fromVariant(const QVariantMap& map)
{
    ImagingMappings mappings;
    mappings.m_map = map;
    return mappings;
}

ucgid_t ImagingMappings::clientId() const
{
    return ucgid_t(m_map.value(CLIENT_ID_KEY).toULongLong());
}

QStringList ImagingMappings::macAddresses() const
{
    return m_map.value(MAC_ADDRESS_KEY).toStringList();
}

bool ImagingMappings::isValid() const
{
    return clientId() != ucgid_t() && !macAddresses().isEmpty();
}
