#pragma once

// Helpers of the record tests: readable Qt values in failure messages, field maps written as
// the inventory service's JSON, and the check of an integer enum's table.

#include "records/BVIBaseClass.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <initializer_list>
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

// The record's map as the REST layer writes it and the service reads it back.
inline QVariantMap serialised(const BVIBaseClass& record)
{
    return jsonObject(QJsonDocument::fromVariant(record.fieldMap()).toJson(QJsonDocument::Compact));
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

// One enum field: its converters and its record accessors.
template <class R, class E>
struct EnumField {
    const char* key;
    E (*from)(long long);
    long long (*to)(E);
    const char* (*textOf)(E);
    void (R::*set)(E);
    E (R::*get)() const;
    int count;
};

template <class R, class E>
void checkEnumField(const EnumField<R, E>& field, const std::vector<IntegerCase>& cases)
{
    checkIntegerEnum<E>(field.key, cases, field.from, field.to, field.textOf, field.count);
    SCOPED_TRACE(field.key);
    const QString key = QString::fromLatin1(field.key);

    // An absent key reads as server value 0.
    EXPECT_EQ((R().*field.get)(), field.from(0));

    // Every enumerator stores its server value, the count stores 0; each reads back as what
    // its stored value means.
    for (int position = 0; position <= field.count; ++position) {
        SCOPED_TRACE(position);
        R record;
        (record.*field.set)(static_cast<E>(position));
        const long long stored = position < field.count ? field.to(static_cast<E>(position)) : 0;
        EXPECT_EQ(record.value(key), QVariant(qlonglong(stored)));
        EXPECT_EQ((record.*field.get)(), position < field.count ? static_cast<E>(position) : field.from(0));
    }

    // Server values as the JSON reader may hand them: a text, a real, -1.
    for (const QVariant& server : { QVariant(QStringLiteral("1")), QVariant(1.0), QVariant(qlonglong(1)) }) {
        R record;
        record.insert(key, server);
        EXPECT_EQ((record.*field.get)(), field.from(1)) << server.typeName();
    }
    R negative;
    negative.insert(key, QVariant(-1));
    EXPECT_EQ(static_cast<int>((negative.*field.get)()), field.count);
}

// The value stored under an enum key, what it reads as and that position's display text. An
// invalid variant stands for an absent key.
struct StoredEnumCase {
    QVariant stored;
    int position;
    const char* display;
};

// Each stored value, alone in a record's map, read through the getter.
template <class R, class E>
void checkStoredEnum(const QString& key, E (R::*get)() const, const char* (*textOf)(E),
                     std::initializer_list<StoredEnumCase> cases)
{
    for (const StoredEnumCase& c : cases) {
        SCOPED_TRACE(testing::Message() << key.toStdString() << " " << testing::PrintToString(c.stored));
        QVariantMap map;
        if (c.stored.isValid())
            map.insert(key, c.stored);
        const E read = (R::fromVariant(map).*get)();
        EXPECT_EQ(static_cast<int>(read), c.position);
        EXPECT_EQ(displayText(textOf(read)), displayText(c.display));
    }
}

} // namespace recordtest
