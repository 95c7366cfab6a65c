#include "core/http/BVOneRestClient.h"

BVOneRestClient::BVOneRestClient()
    : DjangoRestClient(QString(), 0, QString(), true)
{
}

BVOneRestClient::~BVOneRestClient() = default;
