// The header check's smaller precompiled header: Qt's strings, which nearly every header includes.
#pragma once

#ifdef __cplusplus
#include <QtCore/qstring.h>
#endif
