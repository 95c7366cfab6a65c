#pragma once

#include <QMetaType>

// A real number that property lists write with exactly two decimals ("12.50").
struct TwoDecimalDouble {
    double value = 0.0;

    TwoDecimalDouble() = default;
    TwoDecimalDouble(double number) : value(number) {}
    operator double() const { return value; }
};

Q_DECLARE_METATYPE(TwoDecimalDouble)
