#pragma once

// One column header of a result table: the shown label, the dotted key of the value that fills
// the column, and an extra text.

#include <QString>

struct HeaderLabel {
    QString label;
    QString key;
    QString extra;

    // A copy whose label has the first letter of every space-separated word in upper case;
    // the spacing is kept as it is.
    HeaderLabel capitalized() const;

    friend bool operator==(const HeaderLabel&, const HeaderLabel&) = default;
};
