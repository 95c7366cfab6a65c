#include "core/http/VPPRestClient.h"

VPPRestClient::VPPRestClient()
    : DjangoRestClient(QString(), 0, QString::fromLatin1(kPathPrefix), true)
{
}

VPPRestClient::~VPPRestClient() = default;
