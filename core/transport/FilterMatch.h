#pragma once

// One smart-filter match returned with the identities, and the list's encoding in the reply.

#include "core/foundation/Ucgid.h"

#include <QByteArray>

#include <vector>

namespace BV {

struct FilterMatch {
    quint32 smart_filter_id = 0;
    quint32 date = 0;  // seconds since 1970-01-01 UTC
    ucgid_t ucgID;     // the matching user or client

    friend bool operator==(const FilterMatch&, const FilterMatch&) = default;
};

// Big-endian: the count, then per match its smart-filter id, the id (64 bits when `wide`, else
// its low 32 bits) and the date. Written from the start of `bytes`, which grows as needed.
void filterMatchToByteArray(const std::vector<FilterMatch>& matches, QByteArray& bytes, bool wide);
// Appends the decoded matches: entries of exactly 16 bytes are wide, any other width narrow.
// Reading stops after the count or where the data runs out; fields not read stay 0.
void filterMatchFromByteArray(const QByteArray& bytes, std::vector<FilterMatch>& matches);

} // namespace BV
