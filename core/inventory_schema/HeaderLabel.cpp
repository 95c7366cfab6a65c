#include "core/inventory_schema/HeaderLabel.h"

#include <QStringList>

namespace {

QString withCapitalFirstLetter(QString word)
{
    if (word.isEmpty())
        return word;
    const QChar first = word.at(0);
    if (first.isHighSurrogate() && word.size() > 1 && word.at(1).isLowSurrogate()) {
        const char32_t upper = QChar::toUpper(QChar::surrogateToUcs4(first, word.at(1)));
        word.replace(0, 2, QString::fromUcs4(&upper, 1));
    } else {
        word[0] = first.toUpper();
    }
    return word;
}

} // namespace

HeaderLabel HeaderLabel::capitalized() const
{
    QStringList words = label.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (QString& word : words)
        word = withCapitalFirstLetter(word);
    HeaderLabel copy = *this;
    copy.label = words.join(QLatin1Char(' '));
    return copy;
}
