#pragma once

// Helpers of the schema readers.

#include <QString>
#include <QVariant>

// A text sent by the inventory service, translated in the context when a translation is
// installed and unchanged otherwise.
QString translateInventoryText(const QString& context, const QString& text);

// True when a decoded reply body holds a JSON object (as a map, a hash or a QJsonObject).
bool isJsonObjectBody(const QVariant& body);
