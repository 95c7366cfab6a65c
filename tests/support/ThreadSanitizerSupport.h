#pragma once

// ThreadSanitizer and Qt's event queue (see ThreadSanitizerSupport.cpp).

namespace bvtest {

// In a ThreadSanitizer build, makes each posted event's hand-off to its receiver thread known to
// the sanitizer; elsewhere it does nothing.
void watchQtEventHandOffs();

} // namespace bvtest
