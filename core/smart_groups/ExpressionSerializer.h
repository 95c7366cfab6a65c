#pragma once

// Stored forms of smart-group definitions: bytes to a rule tree and back. The JSON form is the
// current one; the legacy binary form is still read but no longer written. Serialisers hold no
// state and may run on any thread; the tree they read must not change meanwhile.

#include <QByteArray>

#include <memory>

class Rule;

class ExpressionSerializer {
public:
    enum Format {
        NoFormat = 0,
        BinaryFormat = 1,
        JsonFormat = 2,
    };

    virtual ~ExpressionSerializer();

    // A new root, or null when the bytes hold no readable definition.
    virtual std::unique_ptr<Rule> deserialize(const QByteArray& bytes) const = 0;
    // Empty bytes when the tree cannot be stored.
    virtual QByteArray serialize(const Rule* rule) const = 0;

    // None for empty bytes, JSON when the first byte is "{", else binary.
    static Format autoDetectFormat(const QByteArray& bytes);
    // Null for no format.
    static std::unique_ptr<ExpressionSerializer> createSerializerForFormat(Format format);
};
