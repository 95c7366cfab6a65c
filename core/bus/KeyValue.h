#pragma once

// Reading and writing one key-value bucket of the bus's stream layer.

#include <QByteArray>
#include <QDateTime>

#include <functional>

namespace msg {

struct KeyValueResult {
    QByteArray value;  // null for a deleted or purged entry
    QDateTime created; // UTC, millisecond precision
};

class KeyValueReaderBase {
public:
    using WatchCallback = std::function<void(const QByteArray& key, const QByteArray& value)>;

    virtual ~KeyValueReaderBase() = default;
    // Throws std::out_of_range for a missing key and std::logic_error for any other failure.
    virtual KeyValueResult readKey(const QByteArray& key) const = 0;
    // Calls back with the key's current value, then with every change.
    virtual void watchKey(const QByteArray& key, WatchCallback callback) = 0;
};

class KeyValueWriterBase {
public:
    virtual ~KeyValueWriterBase() = default;
    virtual void store(const QByteArray& key, const QByteArray& value) = 0;
    virtual void remove(const QByteArray& key) = 0;
};

} // namespace msg
