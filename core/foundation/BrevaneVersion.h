#pragma once

// A program version: three numbers, a source revision and a build tag.

#include <QString>

class BrevaneVersion {
public:
    enum Part { Major = 0, Minor = 1, Patch = 2 };

    // The running build's version.
    BrevaneVersion();
    // Parsed from the first "major.minor[.patch[ (revision)]]" in the text; the build tag is empty.
    explicit BrevaneVersion(const QString& text);
    BrevaneVersion(int major, int minor, int patch, QString revision, QString build);

    // 1 part or less: "major"; 2: "major.minor"; 3: "major.minor.patch";
    // 4 or more: "major.minor.patch (revision)".
    QString toString(int parts) const;
    // major << 24, plus minor << 16 with 2 parts or more, plus patch << 8 with 3 or more.
    quint32 toBCD(int parts) const;
    int part(Part which) const;

    const QString& revision() const { return m_revision; }
    const QString& build() const { return m_build; }

    // Numbers and revision; the build tag is not compared.
    bool operator==(const BrevaneVersion& other) const;
    // Numbers only, major first.
    bool operator<(const BrevaneVersion& other) const;
    bool operator>(const BrevaneVersion& other) const;

private:
    int m_major = 0;
    int m_minor = 0;
    int m_patch = 0;
    QString m_revision;
    QString m_build;
};
