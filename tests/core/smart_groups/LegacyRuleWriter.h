#pragma once

// Writes smart-group definitions in the legacy binary form, which the library only reads: a
// Qt 4.0 data stream (version 7) with one signed byte and one rule record. Records can be
// written from a tree or piece by piece, so that tests can build damaged ones.

#include "core/smart_groups/Rule.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVariant>

#include <memory>

namespace ruletest {

class LegacyRuleWriter {
public:
    LegacyRuleWriter() : m_stream(&m_bytes, QIODevice::WriteOnly)
    {
        m_stream.setVersion(QDataStream::Qt_4_0);
        m_stream << qint8(0);
    }

    LegacyRuleWriter(const LegacyRuleWriter&) = delete;
    LegacyRuleWriter& operator=(const LegacyRuleWriter&) = delete;

    // The bytes of a whole tree.
    static QByteArray of(const Rule& root)
    {
        LegacyRuleWriter writer;
        writer.rule(root);
        return writer.bytes();
    }

    LegacyRuleWriter& rule(const Rule& rule)
    {
        if (const auto* logical = dynamic_cast<const LogicalRule*>(&rule)) {
            beginLogical(quint32(logical->childCount()));
            for (const std::shared_ptr<Rule>& child : logical->children())
                this->rule(*child);
            return endLogical(quint32(logical->logicalOperator()->operatorType()));
        }
        const auto& expression = dynamic_cast<const ExpressionRule&>(rule);
        return this->expression(quint16(expression.field()->type), quint16(expression.field()->dataType().type()),
                                expression.value(), quint32(expression.expressionOperator()->operatorType()));
    }

    LegacyRuleWriter& className(const QString& name)
    {
        m_stream << name;
        return *this;
    }

    LegacyRuleWriter& beginLogical(quint32 childCount)
    {
        className(QStringLiteral("LogicalRule"));
        m_stream << childCount;
        return *this;
    }

    LegacyRuleWriter& endLogical(quint32 operatorType)
    {
        m_stream << operatorType;
        return *this;
    }

    // The value goes through Qt's own writer of that stream version.
    LegacyRuleWriter& expression(quint16 fieldType, quint16 dataType, const QVariant& value, quint32 operatorType)
    {
        className(QStringLiteral("ExpressionRule"));
        m_stream << fieldType << dataType << value << operatorType;
        return *this;
    }

    // Bytes as they stand, for values Qt would not write.
    LegacyRuleWriter& raw(const QByteArray& bytes)
    {
        m_stream.writeRawData(bytes.constData(), int(bytes.size()));
        return *this;
    }

    LegacyRuleWriter& u32(quint32 value)
    {
        m_stream << value;
        return *this;
    }

    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

} // namespace ruletest
