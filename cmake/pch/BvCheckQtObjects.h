// The header check's larger precompiled header: what most headers of Qt classes include.
#pragma once

#ifdef __cplusplus
#include <QtCore/qdebug.h>
#include <QtCore/qmap.h>
#include <QtCore/qobject.h>
#include <QtCore/qvariant.h>
#endif
