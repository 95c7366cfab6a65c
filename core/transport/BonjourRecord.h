#pragma once

#include <QMetaType>
#include <QString>

// One DNS-SD service: instance name, registration type (such as "_bvcld._tcp") and domain.
// A null name means that none is passed (the platform then uses the computer's name); an
// empty domain means the default domain.
class BonjourRecord {
public:
    BonjourRecord() = default;
    BonjourRecord(const QString& name, const QString& regType, const QString& domain)
        : instanceName(name)
        , serviceType(regType)
        , domain(domain)
    {
    }

    friend bool operator==(const BonjourRecord&, const BonjourRecord&) = default;

    QString instanceName;
    QString serviceType;
    QString domain;
};

Q_DECLARE_METATYPE(BonjourRecord)
