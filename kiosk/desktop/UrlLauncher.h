#pragma once

// Opening web addresses and telephone numbers with the system's default handler.

#include "kiosk/async/Errors.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace kiosk {

class OpenUrlServiceException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    OpenUrlServiceException* clone() const override { return new OpenUrlServiceException(*this); }
};

// The text is no valid address.
class InvalidUrlException : public OpenUrlServiceException {
public:
    using OpenUrlServiceException::OpenUrlServiceException;
    void raise() const override { throw *this; }
    InvalidUrlException* clone() const override { return new InvalidUrlException(*this); }
};

// Nothing could open it.
class CannotOpenUrlException : public OpenUrlServiceException {
public:
    using OpenUrlServiceException::OpenUrlServiceException;
    void raise() const override { throw *this; }
    CannotOpenUrlException* clone() const override { return new CannotOpenUrlException(*this); }
};

class OpenUrlService {
public:
    virtual ~OpenUrlService() = default;
    virtual QFuture<void> openUrl(const QString& url) = 0;
};

class UrlLauncherService : public OpenUrlService {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // QDesktopServices::openUrl unless another opener is given.
    explicit UrlLauncherService(Opener opener = {});

    // InvalidUrlException for a text that is no address with a scheme, CannotOpenUrlException
    // when the handler fails.
    QFuture<void> openUrl(const QString& url) override;

private:
    Opener m_opener;
};

// Opens the address with the registry's OpenUrlService; when that fails and the context is still
// shown, the error bar "Could not launch " and the address. Other errors pass to the caller.
QFuture<void> openUrl(QWidget* context, const QString& url);

// Whether the text is an http or https address with a host.
bool isWebAddress(const QString& url);
// openUrl for addresses that come from the server and are meant as web pages: anything but an
// http or https address is not opened, and shows the same error bar.
QFuture<void> openWebUrl(QWidget* context, const QString& url);
// The error bar of an address that could not be opened, when the context is still shown.
void showCouldNotLaunch(QWidget* context, const QString& url);

} // namespace kiosk
