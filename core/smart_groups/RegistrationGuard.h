#pragma once

// Registrations run while the program starts: a failure is reported on standard error and the
// program goes on without the entry.

#include <QString>

#include <exception>

void reportFailedRegistration(const QString& name, const std::exception& error);

template <typename Insert>
void guardRegistration(const QString& name, Insert&& insert)
{
    try {
        insert();
    } catch (const std::exception& error) {
        reportFailedRegistration(name, error);
    }
}
