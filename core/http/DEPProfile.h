#pragma once

// An automated-enrollment profile as the administration side edits it: the enrollment record
// with its certificate and setup-item lists, its id and two values it carries unchanged. The
// lists are kept under the record's own keys, as named by the loaded inventory schema.

#include "records/BVIDEPProfile.h"

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QVariant>

class DEPProfile : public BVIDEPProfile {
public:
    // Shares the map.
    static DEPProfile fromVariant(const QVariantMap& map);

    // Stored as one text per certificate, its DER bytes in Base64. Read back from Base64 DER
    // or PEM texts, in order; a single text counts as a list of one, and a text that holds no
    // certificate is left out.
    QList<QSslCertificate> getAnchor_certs() const;
    void setAnchor_certs(const QList<QSslCertificate>& certificates);
    QList<QSslCertificate> getSupervising_host_certs() const;
    void setSupervising_host_certs(const QList<QSslCertificate>& certificates);
    // A single text counts as a list of one.
    QStringList getSkip_setup_items() const;
    void setSkip_setup_items(const QStringList& items);

    quint32 getId() const;

    // Any value, unchanged.
    QVariant getForce_file_vault_profile() const;
    void setForce_file_vault_profile(const QVariant& setting);
    QVariant getMigration_assistant_config() const;
    void setMigration_assistant_config(const QVariant& setting);
};
