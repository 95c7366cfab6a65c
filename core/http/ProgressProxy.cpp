#include "core/http/ProgressProxy.h"

#include <algorithm>

ProgressProxy::ProgressProxy(const QString& progressText, const QString& detailText, int minimum, int maximum,
                             int position, int stepIncrement)
    : m_minimum(minimum)
    , m_maximum(maximum)
    , m_position(position)
    , m_stepIncrement(stepIncrement)
    , m_progressText(progressText)
    , m_detailText(detailText)
{
}

ProgressProxy::~ProgressProxy() = default;

void ProgressProxy::SetProgressDefaults(int minimum, int maximum, int position, int stepIncrement, bool cancelled)
{
    m_cancelled = cancelled;
    SetProgressRange(minimum, maximum);
    SetProgressPos(position);
    SetProgressStepIncrement(stepIncrement);
}

void ProgressProxy::CancelProgressController()
{
    m_cancelled = true;
}

void ProgressProxy::ResetCancelProgressController()
{
    m_cancelled = false;
}

void ProgressProxy::SetProgressCompleted()
{
    m_position = m_maximum;
}

void ProgressProxy::SetProgressPos(int position)
{
    if (position >= 0 && position <= m_maximum)
        m_position = position;
}

void ProgressProxy::SetProgressRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void ProgressProxy::SetProgressStepIncrement(int stepIncrement)
{
    m_stepIncrement = stepIncrement;
}

void ProgressProxy::SetProgressText(const QString& text)
{
    m_progressText = text;
}

void ProgressProxy::SetProgressDetailText(const QString& text)
{
    m_detailText = text;
}

void ProgressProxy::SetIsCancelAvailable(bool available)
{
    m_cancelAvailable = available;
}

void ProgressProxy::StepProgressControl()
{
    // In 64 bits: a step past the int range stops at the maximum too.
    m_position = static_cast<int>(std::min<long long>(m_maximum, static_cast<long long>(m_position) + m_stepIncrement));
}

bool ProgressProxy::isProgressControllerCancelled() const
{
    return m_cancelled;
}

int ProgressProxy::minimum() const
{
    return m_minimum;
}

int ProgressProxy::maximum() const
{
    return m_maximum;
}

int ProgressProxy::value() const
{
    return m_position;
}

QString ProgressProxy::progressText() const
{
    return m_progressText;
}
