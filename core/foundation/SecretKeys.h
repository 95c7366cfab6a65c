#pragma once

// The one rule for what a log may not show: values stored under keys that name a secret, in
// maps, JSON objects and everything nested in them.

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace BV {

// What a log shows in place of a secret value.
extern const QString kRedactedText;

// True when the key names a secret by itself: it contains "password", "secret" or "pwd",
// letter case ignored.
bool isSecretKeyName(QStringView key);

// For a log line: a JSON object or array with the values of secret keys (those isSecret names)
// replaced by kRedactedText at any depth, compact. Any other body is shown by its size only,
// since nothing tells where a secret might sit in it.
QString redactedBodyText(const QByteArray& body, bool (*isSecret)(QStringView) = isSecretKeyName);

} // namespace BV
