#pragma once

#include "core/plist/PListDocument.h"

#include <QSettings>

class QIODevice;

namespace BV {

// The property-list format for QSettings, registered with Qt on the first call (thread-safe):
// reads XML and binary property lists, writes XML ones (QSettings replaces the file
// atomically). Groups are nested dicts: the key "a/b/c" is the entry "c" of the dict "b" inside
// the dict "a". Open every ".plist" settings file with it:
//     QSettings settings(path, BV::plistSettingsFormat());
QSettings::Format plistSettingsFormat();

// What the format reads from a device: the keys of the property list, nested dicts flattened
// into groups. False when the bytes are no property list (failure, when given, says why); the
// keys are then untouched. For readers that open the file themselves.
bool readPListSettings(QIODevice& device, QSettings::SettingsMap& keys, PListDocument::ReadFailure* failure = nullptr);

} // namespace BV
