#pragma once

// How the kiosk's operations on the daemon fail. Every operation reports failure by an
// exception of the ServerApiException family, carried by its QFuture.

#include "kiosk/async/Errors.h"

#include <optional>

namespace kiosk {

// The base, also thrown with a message of its own. Its text form is "ServerApiException", or
// "ServerApiException: " and the message.
class ServerApiException : public KioskException {
public:
    explicit ServerApiException(std::optional<QString> message = std::nullopt);

    bool hasMessage() const { return m_hasMessage; }

    void raise() const override { throw *this; }
    ServerApiException* clone() const override { return new ServerApiException(*this); }

private:
    bool m_hasMessage;
};

// No answer in time: "Timeout".
class ServerApiTimeoutException : public ServerApiException {
public:
    ServerApiTimeoutException()
        : ServerApiException(QStringLiteral("Timeout"))
    {
    }
    void raise() const override { throw *this; }
    ServerApiTimeoutException* clone() const override { return new ServerApiTimeoutException(*this); }
};

// The item asked for is not in the cached table.
class ServerApiNotFoundException : public ServerApiException {
public:
    void raise() const override { throw *this; }
    ServerApiNotFoundException* clone() const override { return new ServerApiNotFoundException(*this); }
};

// The caller's cancel token fired.
class ServerApiCancelledException : public ServerApiException {
public:
    void raise() const override { throw *this; }
    ServerApiCancelledException* clone() const override { return new ServerApiCancelledException(*this); }
};

// The daemon reports the device as locked.
class ServerApiDeviceLockedException : public ServerApiException {
public:
    void raise() const override { throw *this; }
    ServerApiDeviceLockedException* clone() const override { return new ServerApiDeviceLockedException(*this); }
};

// The daemon reports the device as missing; a handler of the locked case catches it too.
class ServerApiDeviceMissingException : public ServerApiDeviceLockedException {
public:
    void raise() const override { throw *this; }
    ServerApiDeviceMissingException* clone() const override { return new ServerApiDeviceMissingException(*this); }
};

// A response whose request id has no pending request. Never reaches the operations' callers.
class RequestNotFoundException : public KioskException {
public:
    RequestNotFoundException()
        : KioskException(QString())
    {
    }
    void raise() const override { throw *this; }
    RequestNotFoundException* clone() const override { return new RequestNotFoundException(*this); }
};

} // namespace kiosk
