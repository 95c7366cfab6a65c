#pragma once

// The state of one progress display of the administration side: range, position, step,
// texts and the cancel flags. A display derives from it and sees every change through the
// virtual operations.

#include <QString>

class ProgressProxy {
public:
    // Stored as given.
    ProgressProxy(const QString& progressText, const QString& detailText, int minimum, int maximum, int position,
                  int stepIncrement);
    virtual ~ProgressProxy();

    // Sets the cancelled flag, then the range, the position and the step through the virtual
    // setters.
    virtual void SetProgressDefaults(int minimum, int maximum, int position, int stepIncrement, bool cancelled);
    virtual void CancelProgressController();
    virtual void ResetCancelProgressController();
    // The position moves to the maximum.
    virtual void SetProgressCompleted();
    // Ignored unless 0 <= position <= maximum.
    virtual void SetProgressPos(int position);
    // The position is left as it is.
    virtual void SetProgressRange(int minimum, int maximum);
    virtual void SetProgressStepIncrement(int stepIncrement);
    virtual void SetProgressText(const QString& text);
    virtual void SetProgressDetailText(const QString& text);
    virtual void SetIsCancelAvailable(bool available);
    // One step, never past the maximum.
    virtual void StepProgressControl();
    virtual bool isProgressControllerCancelled() const;
    virtual int minimum() const;
    virtual int maximum() const;
    virtual int value() const;
    virtual QString progressText() const;

    int stepIncrement() const { return m_stepIncrement; }
    QString detailText() const { return m_detailText; }
    bool isCancelAvailable() const { return m_cancelAvailable; }

private:
    int m_minimum;
    int m_maximum;
    int m_position;
    int m_stepIncrement;
    bool m_cancelled = false;
    QString m_progressText;
    QString m_detailText;
    bool m_cancelAvailable = false;
};
