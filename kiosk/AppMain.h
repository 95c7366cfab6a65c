#pragma once

// The one entry point of App, the kiosk app, called by the kiosk shell that loads it. It runs
// the app and returns its exit code. A QCoreApplication is created for the call when the caller
// has none.

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int bvKioskAppMain(int argc, char** argv);

#ifdef __cplusplus
}
#endif
