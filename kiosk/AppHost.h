#pragma once

// Where the kiosk shell and App meet; both include this header. The shell loads App with
// QLibrary, resolves its one C entry point and calls it with the host interface; App returns
// the root widget that the shell places in its main window. Both sides then call each other's
// methods over the native channel, on the main thread.

#include "core/foundation/ServiceLabels.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstring>

class QWidget;

namespace kiosk {

// The kiosk's bundle identifier, which names its single-instance guard.
inline constexpr const char* kKioskBundleIdentifier = BV::ServiceLabels::kKioskBundleIdentifier;
// The name of the native method channel, the same on both sides.
inline constexpr char kNativeChannelName[] = "com.brevane.kiosk/native";
// The name of App's entry point.
inline constexpr char kAppEntryPointName[] = "bvKioskAppMain";

// The answer of a side that has no method of the name asked: neither null nor any value a
// method answers.
struct NotImplemented {
    bool operator==(const NotImplemented&) const { return true; }
};

} // namespace kiosk

Q_DECLARE_METATYPE(kiosk::NotImplemented)

namespace kiosk {

inline QVariant notImplemented()
{
    return QVariant::fromValue(NotImplemented {});
}

// Compared by the type's name: the shell and App each hold their own copy of its meta type.
inline bool isNotImplemented(const QVariant& answer)
{
    const char* name = answer.metaType().name();
    return name && std::strcmp(name, "kiosk::NotImplemented") == 0;
}

// One side of the native channel: a method by name with one argument (invalid when there is
// none) and its answer (invalid for null).
class NativeChannel {
public:
    virtual ~NativeChannel() = default;
    virtual QVariant invokeMethod(const QString& method, const QVariant& argument) = 0;
};

// What the shell gives App: its own methods ("getLoggedInUserName",
// "getNetworkInterfaceDisplayName", the not-implemented answer for any other), and the place for
// App's side of the channel, which the shell calls with "showMainWindow".
class KioskHost : public NativeChannel {
public:
    // The process's arguments, the program first.
    virtual QStringList arguments() const = 0;
    // App's side; App keeps it alive as long as its root widget, and removes it (null) first
    // when it ends earlier.
    virtual void setAppChannel(NativeChannel* channel) = 0;
};

} // namespace kiosk

extern "C" {
// The entry point: called once on the main thread after the widget application exists, with
// the host. Returns the root widget, which the shell puts into its main window (the window stays
// hidden until App shows it); null when App runs without a window (its verification mode ends
// the application itself).
using BvKioskAppEntryPoint = QWidget* (*)(kiosk::KioskHost* host);
}
