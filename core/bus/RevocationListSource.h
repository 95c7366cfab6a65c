#pragma once

// Where the bus connection takes the loaded revocation lists from (PEM, back to back), to trust
// them beside the CA. The client identity, which lives above the bus, registers its lists here;
// without a source no list is added.

#include <QByteArray>

namespace msg::nats {

using RevocationListSource = QByteArray (*)();

// May be called on any thread; nullptr removes the source.
void setRevocationListSource(RevocationListSource source);

} // namespace msg::nats
