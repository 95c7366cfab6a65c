#pragma once

// Paths of this clone's sources and build. They live in generated units of their own, never in
// compile definitions, so that the other units compile the same in every clone and share the
// compiler cache.

#include <QString>

namespace bvtest::buildPaths {

// The source and build folders (bv_test_main).
QString sourceFolder();
QString buildFolder();

// Built programs and libraries; a test program defines those it names in bv_add_gtest's PROGRAMS.
QString bvcldProgram();
QString demoServerProgram();
QString agentProgram();
QString kioskShellProgram();
QString kioskAppLibrary();
QString stubKioskApp();
QString testWindowProgram();
QString messageBoxHelperProgram();

// A file or folder of the source tree, from a path relative to it.
inline QString source(const QString& relative)
{
    return sourceFolder() + QLatin1Char('/') + relative;
}

// The tool stand-ins that tests copy into their platform root.
inline QString standInsSource()
{
    return source(QStringLiteral("platform/stand-ins"));
}

} // namespace bvtest::buildPaths
