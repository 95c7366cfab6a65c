#pragma once

// zstd frames made and checked by the zstd command line, and sample contents for them.

#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace bvtest {

// Runs zstd with the arguments; its standard output, or a null array when it failed.
inline QByteArray runZstd(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("zstd"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    QByteArray output = process.readAllStandardOutput();
    if (output.isNull())
        output = QByteArray("");
    return output;
}

// One zstd frame of the bytes, as the command line makes it (content size and, unless
// `options` say otherwise, checksum in it).
inline QByteArray zstdFrame(const QByteArray& plain, const QStringList& options = {})
{
    const QString source = testPath(QStringLiteral("zstd-frame-source"));
    if (!writeFile(source, plain))
        return QByteArray();
    const QByteArray frame = runZstd(QStringList { QStringLiteral("-q"), QStringLiteral("-c") } + options + QStringList { source });
    QFile::remove(source);
    return frame;
}

// The bytes the command line decodes from every frame of the file.
inline QByteArray zstdDecoded(const QString& path)
{
    return runZstd({ QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("-c"), path });
}

// Incompressible bytes, the same for the same seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QList<quint32> words((size + 3) / 4);
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

// Compressible text of the given size.
inline QByteArray sampleText(qsizetype size, const QByteArray& tag)
{
    QByteArray text;
    for (int line = 0; text.size() < size; ++line)
        text += tag + " line " + QByteArray::number(line) + " of a fork, with some words that repeat\n";
    text.truncate(size);
    return text;
}

} // namespace bvtest
