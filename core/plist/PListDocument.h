#pragma once

// Property-list documents: read from XML or binary property lists, written as XML.
//
// The document is its top-level dictionary; read and change it through the map's own
// operations (value, insert, contains, remove, iteration in key order).
//
// Values by element: dict QVariantMap, array QVariantList (written from QStringList too),
// true/false bool, integer qint64 or, from 2^63, quint64 (binary: int or uint for 1 to 4
// bytes), real double (written from float and TwoDecimalDouble too), string QString, data
// QByteArray, date QDateTime (written from QDate too). A top-level array gives the entries of
// its dicts, in either encoding.

#include "core/plist/TwoDecimalDouble.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QIODevice;

class PListDocument : public QVariantMap {
public:
    PListDocument() = default;
    // Binary when the bytes start with "bplist00", XML otherwise; unreadable input gives an
    // empty document.
    explicit PListDocument(const QByteArray& data);
    // Reads an open device from its current position; binary documents need a device that
    // seeks (files, buffers).
    explicit PListDocument(QIODevice* device);

    // The largest property list read: from a file, or as text from a device.
    static constexpr qint64 kMaxSize = 64 * 1024 * 1024;

    // Why read() found no property list: a short reason, and whether the bytes did hold a
    // property list whose top value is no dict.
    struct ReadFailure {
        QString reason;
        bool notADictionary = false;
    };

    // Reads an open device as the device constructor does, and tells a property list from
    // bytes that are none: false when the XML is not well-formed, its root is not "plist" or
    // its top value is neither a dict nor an array, and for a faulty binary list or one whose
    // top object is neither (the document is then empty; failure, when given, says why).
    // No bytes at all are an empty list.
    static bool read(QIODevice* device, PListDocument& document, ReadFailure* failure = nullptr);

    // Reads a file; with skipInvalidChars, control characters of an XML file read as '?'.
    // A file that does not open gives an empty document; so do, with a WARN line, anything
    // but a regular file (a FIFO, a device, a socket) and a file larger than kMaxSize.
    // Sets fromFile.
    static PListDocument fromPath(const QString& path, bool skipInvalidChars);

    // The XML property list as UTF-8 bytes, indented when autoFormatting is on. Empty, with a
    // FATAL line, when a key or text holds a character that XML cannot hold (see isXmlText):
    // such a document is refused whole rather than written with a character dropped.
    QByteArray toData(bool autoFormatting) const;

    // False for a text holding a character that XML 1.0 cannot hold: U+0000-U+0008, U+000B,
    // U+000C, U+000E-U+001F, U+FFFE, U+FFFF.
    static bool isXmlText(QStringView text);

    // Replaces the file's content with toData atomically (temporary file beside it, flush,
    // rename); a new file gets 0644 under the daemon's umask. False when nothing was written
    // (also when toData refuses the document), and the old file is then unchanged.
    bool save(const QString& path, bool autoFormatting) const;

    // Inserts every top-level entry of other, replacing equal keys; nested maps are not merged.
    void merge(const PListDocument& other);

    // The XML of one value without declaration, DOCTYPE or root element.
    static QString serializeToXML(const QVariant& value);
    // The value of the first element of an XML text; invalid when there is none or it is bad.
    static QVariant deserializeFromXML(const QString& xml);

    // True for a document read by fromPath.
    bool fromFile = false;
};
