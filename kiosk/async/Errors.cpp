#include "kiosk/async/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kiosk {

KioskException::KioskException(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

QString KioskException::toString() const
{
    return QString::fromUtf8(m_what);
}

const char* KioskException::what() const noexcept
{
    return m_what.constData();
}

void KioskException::setText(const QString& text)
{
    m_what = text.toUtf8();
}

namespace {

QString demangledWithoutNamespace(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    QString text = QString::fromLatin1(status == 0 && name ? name.get() : type.name());
    // std::throw_with_nested throws a class of the library's own around the given one.
    static const QLatin1String nestedWrapper("std::_Nested_exception<");
    if (text.startsWith(nestedWrapper) && text.endsWith(QLatin1Char('>')))
        text = text.mid(nestedWrapper.size(), text.size() - nestedWrapper.size() - 1);
    // Template arguments may hold "::" themselves; the class name is what precedes them.
    const qsizetype templateStart = text.indexOf(QLatin1Char('<'));
    const qsizetype lastScope = text.lastIndexOf(QLatin1String("::"), templateStart < 0 ? -1 : templateStart);
    return lastScope < 0 ? text : text.mid(lastScope + 2);
}

} // namespace

QString errorTypeName(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("Error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangledWithoutNamespace(typeid(e));
    } catch (...) {
        return QStringLiteral("Error");
    }
}

QString errorText(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

std::exception_ptr errorCause(const std::exception_ptr& error)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
        return nullptr;
    }
}

} // namespace kiosk
