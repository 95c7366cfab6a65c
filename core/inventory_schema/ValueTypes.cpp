#include "core/inventory_schema/ValueTypes.h"

#include <QLocale>
#include <QObject>
#include <QStringList>

#include <array>

namespace {

// x in the largest unit that keeps it below the step, the last unit at most, written with
// one decimal in the kept locale; a trailing zero decimal is dropped.
QString scaledText(unsigned long long number, const QStringList& units, double step)
{
    static const QLocale locale = QLocale::system();

    double x = static_cast<double>(number);
    qsizetype index = 0;
    while (x >= step && index + 1 < units.size()) {
        ++index;
        x /= step;
    }
    QString text = locale.toString(x, 'f', 1);
    const QString zero = locale.zeroDigit();
    if (text.endsWith(zero))
        text.chop(zero.size() + locale.decimalPoint().size());
    return text + QLatin1Char(' ') + units.at(index);
}

} // namespace

QString VuByteSize::toString() const
{
    static const QStringList units = {
        QObject::tr("B", "bytes"),     QObject::tr("kB", "kilobytes"), QObject::tr("MB", "megabytes"),
        QObject::tr("GB", "gigabytes"), QObject::tr("TB", "terabytes"),
    };
    return scaledText(m_size, units, 1024.0);
}

QString VuHertz::toString() const
{
    static const QStringList units = {
        QObject::tr("Hz", "hertz"),     QObject::tr("kHz", "kilohertz"), QObject::tr("MHz", "megahertz"),
        QObject::tr("GHz", "gigahertz"), QObject::tr("THz", "terahertz"),
    };
    return scaledText(m_value, units, 1000.0);
}

QString TimespanField::toString() const
{
    static const QStringList words = { QObject::tr("days"), QObject::tr("hours"), QObject::tr("minutes") };
    static const QString secondsWord = QObject::tr("seconds");
    static const std::array<unsigned long long, 3> divisors = { 86400, 3600, 60 };

    if (m_seconds < 60)
        return QString::number(m_seconds) + QLatin1Char(' ') + secondsWord;

    QStringList parts;
    unsigned long long rest = m_seconds;
    for (std::size_t i = 0; i < divisors.size(); ++i) {
        const unsigned long long count = rest / divisors[i];
        rest %= divisors[i];
        if (count != 0)
            parts.append(QString::number(count) + QLatin1Char(' ') + words.at(static_cast<qsizetype>(i)));
    }
    return parts.join(QLatin1Char(' '));
}

QDebug operator<<(QDebug debug, const VuByteSize& size)
{
    debug << "VuByteSize(" << size.size() << ")";
    return debug;
}

QDebug operator<<(QDebug debug, const VuHertz& hertz)
{
    debug << "VuHertz(" << hertz.value() << ")";
    return debug;
}
