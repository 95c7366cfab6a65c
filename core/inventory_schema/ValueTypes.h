#pragma once

// Unsigned numbers shown with units: a byte count, a frequency in hertz and a time span in
// seconds. Their text forms use the system locale taken at first use.

#include <QDebug>
#include <QMetaType>
#include <QString>

class VuByteSize {
public:
    VuByteSize(unsigned long long size = 0) : m_size(size) {}
    virtual ~VuByteSize() = default;
    VuByteSize(const VuByteSize&) = default;
    VuByteSize& operator=(const VuByteSize&) = default;

    unsigned long long size() const { return m_size; }
    operator unsigned long long() const { return m_size; }

    // "1.5 kB": one decimal, dropped when it is zero; units B, kB, MB, GB, TB by 1024.
    QString toString() const;

private:
    unsigned long long m_size;
};

class VuHertz {
public:
    VuHertz(unsigned long long value = 0) : m_value(value) {}
    virtual ~VuHertz() = default;
    VuHertz(const VuHertz&) = default;
    VuHertz& operator=(const VuHertz&) = default;

    unsigned long long value() const { return m_value; }
    operator unsigned long long() const { return m_value; }

    // "2.4 GHz": as VuByteSize with Hz, kHz, MHz, GHz, THz by 1000.
    QString toString() const;

private:
    unsigned long long m_value;
};

class TimespanField {
public:
    TimespanField(unsigned long long seconds = 0) : m_seconds(seconds) {}
    virtual ~TimespanField() = default;
    TimespanField(const TimespanField&) = default;
    TimespanField& operator=(const TimespanField&) = default;

    unsigned long long seconds() const { return m_seconds; }
    operator unsigned long long() const { return m_seconds; }

    // "59 seconds" below a minute, else "1 days 2 hours 3 minutes" with zero parts left out
    // and the remaining seconds dropped.
    QString toString() const;

private:
    unsigned long long m_seconds;
};

inline bool operator==(const VuByteSize& a, const VuByteSize& b) { return a.size() == b.size(); }
inline bool operator<(const VuByteSize& a, const VuByteSize& b) { return a.size() < b.size(); }
inline bool operator==(const VuHertz& a, const VuHertz& b) { return a.value() == b.value(); }
inline bool operator<(const VuHertz& a, const VuHertz& b) { return a.value() < b.value(); }
inline bool operator==(const TimespanField& a, const TimespanField& b) { return a.seconds() == b.seconds(); }
inline bool operator<(const TimespanField& a, const TimespanField& b) { return a.seconds() < b.seconds(); }

QDebug operator<<(QDebug debug, const VuByteSize& size);
QDebug operator<<(QDebug debug, const VuHertz& hertz);

Q_DECLARE_METATYPE(VuByteSize)
Q_DECLARE_METATYPE(VuHertz)
Q_DECLARE_METATYPE(TimespanField)
