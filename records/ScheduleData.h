#pragma once

// The schedule of a report definition: six calendar fields as texts in one map, "*" standing
// for a field that was given empty.

#include <QMetaType>
#include <QString>
#include <QVariantMap>

class ScheduleData {
public:
    inline static const QString kAny = QStringLiteral("*");
    inline static const QString kMinute = QStringLiteral("minute");
    inline static const QString kHour = QStringLiteral("hour");
    inline static const QString kDay = QStringLiteral("day");
    inline static const QString kDayOfWeek = QStringLiteral("day_of_week");
    inline static const QString kMonth = QStringLiteral("month");
    inline static const QString kYear = QStringLiteral("year");

    // Registers the type name "ScheduleData", then sets the six fields in this order.
    explicit ScheduleData(const QString& minute = QString(), const QString& hour = QString(),
                          const QString& day = QString(), const QString& dayOfWeek = QString(),
                          const QString& month = QString(), const QString& year = QString());

    // Defaults everywhere, then every entry of the map unchanged (other keys included).
    static ScheduleData fromVariant(const QVariantMap& map);

    // The value under the key as text; "*" when the key is absent.
    QString minute() const;
    QString hour() const;
    QString day() const;
    QString dayOfWeek() const;
    QString month() const;
    QString year() const;

    // An empty text stores "*".
    void setMinute(const QString& value);
    void setHour(const QString& value);
    void setDay(const QString& value);
    void setDayOfWeek(const QString& value);
    void setMonth(const QString& value);
    void setYear(const QString& value);

    const QVariantMap& fieldMap() const { return m_fields; }

    friend bool operator==(const ScheduleData&, const ScheduleData&) = default;

private:
    QString text(const QString& key) const;
    void setText(const QString& key, const QString& value);

    QVariantMap m_fields;
};

Q_DECLARE_METATYPE(ScheduleData)
