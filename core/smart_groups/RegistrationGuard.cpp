#include "core/smart_groups/RegistrationGuard.h"

#include <iostream>

void reportFailedRegistration(const QString& name, const std::exception& error)
{
    std::cerr << "FAILED to register type " << name.toLocal8Bit().constData() << ' ' << error.what() << '\n';
}
