#include "core/net/Security.h"

#include "core/bus/RevocationListSource.h"
#include "core/crypto/CryptoSupport.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>

std::mutex gRevocationListMutex;
std::vector<CertificateRevocationList> Security::_revocationListVector;

namespace {

// The bus trusts the loaded lists beside its CA; it reads them through this source.
[[maybe_unused]] const bool g_revocationListsGivenToBus = (msg::nats::setRevocationListSource(&Security::revocationListData), true);

struct CrlFree {
    void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};

// The serial as a signed 64-bit number; nothing when it needs more bits or is negative.
std::optional<long long> serialOf(const ASN1_INTEGER* serial)
{
    uint64_t value = 0;
    if (ASN1_INTEGER_get_uint64(&value, serial) != 1
        || value > static_cast<uint64_t>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return static_cast<long long>(value);
}

} // namespace

CertificateRevocationList::CertificateRevocationList(const QByteArray& data)
    : m_data(data)
{
    const BV::crypto::ClearErrorsOnExit clearErrors;
    const BV::crypto::BioPtr buffer = BV::crypto::getBIO(m_data);
    if (!buffer)
        return;
    const std::unique_ptr<X509_CRL, CrlFree> crl(PEM_read_bio_X509_CRL(buffer.get(), nullptr, nullptr, nullptr));
    if (!crl)
        return;
    std::set<long long> serials;
    const STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        if (const std::optional<long long> serial = serialOf(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i))))
            serials.insert(*serial);
    }
    m_revokedSerials = std::move(serials);
}

QByteArray Security::revocationListData()
{
    const std::lock_guard lock(gRevocationListMutex);
    QByteArray data;
    for (const CertificateRevocationList& list : _revocationListVector)
        data += list.data();
    return data;
}

void Security::replaceRevocationLists(std::vector<CertificateRevocationList> lists)
{
    std::vector<CertificateRevocationList> old;
    {
        const std::lock_guard lock(gRevocationListMutex);
        old.swap(_revocationListVector);
        _revocationListVector = std::move(lists);
    }
}
