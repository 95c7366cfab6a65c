#pragma once

// Helpers of the record tests: readable Qt values in failure messages, field maps written as
// the inventory service's JSON, and the check of an integer enum's table.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << (text.isNull() ? std::string("(null)") : '"' + text.toStdString() + '"');
}

inline void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

inline void PrintTo(const QVariantMap& map, std::ostream* out)
{
    PrintTo(QVariant(map), out);
}

namespace recordtest {

// A JSON object as the REST layer hands it on (JSON null as a null variant).
inline QVariantMap jsonObject(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json.data();
    return document.toVariant().toMap();
}

// The "unique_hash" value of a record whose listed fields give these hashed bytes.
inline QByteArray expectedHash(const QByteArray& hashedBytes)
{
    return "2-" + QCryptographicHash::hash(hashedBytes, QCryptographicHash::Md5).toHex();
}

inline std::string displayText(const char* display)
{
    return display ? std::string(display) : std::string("(null)");
}

// One row of an integer enum's table: a server integer, the position it reads as, and that
// position's display text.
struct IntegerCase {
    long long server;
    int position;
    const char* display;
};

template <class E>
void checkIntegerEnum(const char* name, const std::vector<IntegerCase>& cases, E (*from)(long long),
                      long long (*to)(E), const char* (*textOf)(E), int count)
{
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << name << " server value " << c.server);
        const E position = from(c.server);
        EXPECT_EQ(static_cast<int>(position), c.position);
        EXPECT_EQ(displayText(textOf(position)), displayText(c.display));
        // Every position in the table goes back to its server value; the count to 0.
        EXPECT_EQ(to(position), c.position < count ? c.server : 0);
    }
    EXPECT_EQ(textOf(static_cast<E>(count)), nullptr);
    EXPECT_EQ(textOf(static_cast<E>(255)), nullptr);
    EXPECT_EQ(to(static_cast<E>(count)), 0);
    EXPECT_EQ(to(static_cast<E>(200)), 0);
}

} // namespace recordtest
