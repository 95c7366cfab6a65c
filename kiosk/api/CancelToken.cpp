#include "kiosk/api/CancelToken.h"

namespace kiosk {

CancelToken::~CancelToken() = default;

void BvcldApiCancelToken::cancel()
{
    m_cancelled = true;
    m_slot.complete();
}

void BvcldApiCancelToken::throwIfCancelled() const
{
    if (m_cancelled)
        throw ServerApiCancelledException();
}

} // namespace kiosk
