#pragma once

namespace bvtest {

// Makes this process's fresh platform root and a temporary folder beside it, exports them as
// BVCLD_PLATFORM_ROOT and TMPDIR (a test program a test starts keeps the TMPDIR it was given) and
// removes both at exit. The test mains call it first.
void setUpTestRoot();

} // namespace bvtest
