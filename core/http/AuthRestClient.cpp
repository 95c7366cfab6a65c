#include "core/http/AuthRestClient.h"

AuthRestClient::AuthRestClient()
    : DjangoRestClient(QString(), 0, QString::fromLatin1(kPathPrefix), true)
{
}

AuthRestClient::~AuthRestClient() = default;
