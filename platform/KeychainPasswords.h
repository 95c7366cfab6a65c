#pragma once

// The generic passwords of the process user's keychain: one file per item, named by the
// SHA-256 of the item's service and account (never by the names themselves, which may hold
// "/" or ".."), mode 0600 from creation, in the folder "Library/Keychains/bvcld-passwords" of
// the user's home under the platform root (/private/var/root for root, /Users/<name> for anyone
// else), made with mode 0700.

#include "platform/Keychain.h"

#include <QByteArray>
#include <QString>

namespace BV::Platform {

// Results of changing an item, as the keychain reports them (with those of Keychain.h).
inline constexpr int kKeychainItemNotFound = -25300;

// The largest password an item holds.
inline constexpr qint64 kKeychainPasswordMaxSize = 4096;

QString keychainPasswordsFolder();

struct KeychainPassword {
    enum class State {
        Found,
        Missing,
        NotRegularFile,  // a link, FIFO, device or folder in the item's place
        TooLarge,        // more than kKeychainPasswordMaxSize bytes
        Unreadable,      // the folder or the file could not be read
    };
    State state = State::Missing;
    QByteArray password;  // only for Found
};

KeychainPassword findKeychainPassword(const QString& service, const QString& account);

// Replaces the item's password atomically: the item holds the old password or the new one,
// never part of either. An empty or too large password is a parameter error.
int storeKeychainPassword(const QString& service, const QString& account, const QByteArray& password);

// kKeychainItemNotFound when there was no item.
int deleteKeychainPassword(const QString& service, const QString& account);

} // namespace BV::Platform
