#pragma once

// The "Verify Device" button of the device-information page: asks the daemon once to verify the
// device, and says so until the button goes.

#include <QPushButton>

namespace kiosk {

enum class VerificationStatus {
    notSent,
    pending,
    sentSuccess,
};

class VerifyButton : public QPushButton {
    Q_OBJECT
public:
    explicit VerifyButton(QWidget* parent);

    VerificationStatus status() const { return m_status; }

    // What a press does: the connection check, then the request.
    void verify();

private:
    void setStatus(VerificationStatus status);

    VerificationStatus m_status = VerificationStatus::notSent;
};

} // namespace kiosk
