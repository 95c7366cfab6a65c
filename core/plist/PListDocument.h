#pragma once

// Property-list documents: read from XML or binary property lists, written as XML.
//
// The document is its top-level dictionary; read and change it through the map's own
// operations (value, insert, contains, remove, iteration in key order).
//
// Values by element: dict QVariantMap, array QVariantList (written from QStringList too),
// true/false bool, integer qint64 (binary: int, uint or quint64 by width), real double
// (written from float and TwoDecimalDouble too), string QString, data QByteArray, date
// QDateTime (written from QDate too). The binary reader gives no value for reals and dates.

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
    // top object is not a dict (the document is then empty; failure, when given, says why).
    // No bytes at all are an empty list.
    static bool read(QIODevice* device, PListDocument& document, ReadFailure* failure = nullptr);

    // Reads a file; with skipInvalidChars, control characters of an XML file read as '?'.
    // A file that does not open gives an empty document; so do, with a WARN line, anything
    // but a regular file (a FIFO, a device, a socket) and a file larger than kMaxSize.
    // Sets fromFile.
    static PListDocument fromPath(const QString& path, bool skipInvalidChars);

    // The XML property list as UTF-8 bytes, indented when autoFormatting is on.
    QByteArray toData(bool autoFormatting) const;

    // Replaces the file's content with toData atomically (temporary file beside it, flush,
    // rename); a new file gets 0644 under the daemon's umask. False when nothing was written,
    // and the old file is then unchanged.
    bool save(const QString& path, bool autoFormatting) const;

    // Inserts every top-level entry of other, replacing equal keys; nested maps are not merged.
    void merge(const PListDocument& other);

    // The XML of one value without declaration, DOCTYPE or root element.
    static QString serializeToXML(const QVariant& value);
    // The value of the first element of an XML text; invalid when there is none or it is bad.
    static QVariant deserializeFromXML(const QString& xml);

    // True for a document read by fromPath. Its strings that hold control characters are
    // written with those characters as they are ("&", "<" and ">" are escaped all the same).
    bool fromFile = false;
};
