#pragma once

namespace bvtest {

// Makes this process's fresh platform root, exports it as BVCLD_PLATFORM_ROOT and removes it at
// exit. The test mains call it first.
void setUpTestRoot();

} // namespace bvtest
