#pragma once

// The one entry point of App, the kiosk app, called by the kiosk shell that loads it (the
// signature and the host interface in AppHost.h).

#include "kiosk/AppHost.h"

extern "C" {

__attribute__((visibility("default"))) QWidget* bvKioskAppMain(kiosk::KioskHost* host);

}
