#pragma once

// A small tmpfs on a folder of the test's own (see FolderMount.h).

#include "tests/support/FolderMount.h"
