#pragma once

// Helpers of the system tests: the messages of a log file and waiting with the event loop
// running.

#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"
