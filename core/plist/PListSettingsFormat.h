#pragma once

#include <QSettings>

namespace BV {

// The property-list format for QSettings, registered with Qt on the first call (thread-safe):
// reads XML and binary property lists, writes XML ones (QSettings replaces the file
// atomically). Groups are nested dicts: the key "a/b/c" is the entry "c" of the dict "b" inside
// the dict "a". Open every ".plist" settings file with it:
//     QSettings settings(path, BV::plistSettingsFormat());
QSettings::Format plistSettingsFormat();

} // namespace BV
