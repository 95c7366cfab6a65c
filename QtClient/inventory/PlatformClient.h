#pragma once

// The client record the inventory manager gathers and uploads: scanner results merge into it
// field by field at the top level, custom-field values under "CustomFields" one by one.

#include "records/BVIMacOSClient.h"

class PlatformClient : public BVIMacOSClient {
public:
    PlatformClient() = default;
    // Shares the record's field map.
    explicit PlatformClient(const BVIMacOSClient& record);

    // Inserts each entry of defaults whose key this record lacks.
    void setDefaults(const PlatformClient& defaults);
    // Every field of other replaces this record's; under "CustomFields" the two maps merge,
    // other's values winning.
    void mergeWith(const PlatformClient& other);
    // Drops the entries that other holds with an equal value.
    void prune(const PlatformClient& other);
};
