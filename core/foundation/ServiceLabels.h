#pragma once

// The service-manager labels of the product's programs, which are also the file names (with
// ".plist") of their service-manager items, and the bundle identifiers of the two user programs.

namespace BV::ServiceLabels {

// The daemon, a launch daemon.
inline constexpr char kDaemon[] = "com.brevane.bvcld";
// The GUI agent, a launch agent of the login window and of every graphical login.
inline constexpr char kGuiAgent[] = "com.brevane.bvGUI";
// The upgrader, a launch daemon.
inline constexpr char kUpgrader[] = "com.brevane.bvcld-upgrader";

// The bundle identifiers of the GUI agent and of the kiosk (the shell that hosts App).
inline constexpr char kGuiAgentBundleIdentifier[] = "com.brevane.bvGUI";
inline constexpr char kKioskBundleIdentifier[] = "com.brevane.kiosk";

} // namespace BV::ServiceLabels
