#pragma once

// The kiosk's exceptions travel through futures and streams as std::exception_ptr; these read
// what a log line or a message needs from one.

#include <QException>
#include <QString>

#include <exception>

namespace kiosk {

// The base of the kiosk's own exceptions: a message, and a text form that defaults to it.
class KioskException : public QException {
public:
    explicit KioskException(QString message);

    const QString& message() const { return m_message; }
    // The text form ("InvalidMessage: ..." for some kinds); what() returns it in UTF-8.
    virtual QString toString() const;
    const char* what() const noexcept override;

    void raise() const override { throw *this; }
    KioskException* clone() const override { return new KioskException(*this); }

protected:
    // Kinds with their own text form call this once their text is known.
    void setText(const QString& text);

private:
    QString m_message;
    QByteArray m_what;
};

// The class name of the exception without its namespace ("InvalidMessage"); "Error" for a
// null pointer or a thrown value that is no std::exception.
QString errorTypeName(const std::exception_ptr& error);
// The text form of the exception (its what()); "unknown error" for a thrown value that is no
// std::exception.
QString errorText(const std::exception_ptr& error);
// The nested exception of a std::nested_exception, or null.
std::exception_ptr errorCause(const std::exception_ptr& error);

} // namespace kiosk
