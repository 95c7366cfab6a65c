#pragma once

// The legacy binary form of a smart-group definition, read but no longer written: a data
// stream of the Qt 4.0 format (version 7) holding one signed byte and one rule record.
//     rule record:  class name (text), then
//       "LogicalRule":    child count (u32), the child records, operator type (u32)
//       "ExpressionRule": field type (u16), data type (u16), value (variant), operator type (u32)
// The bytes come from outside: every read is checked and reading stops at the first failure;
// counts are bounded by the bytes left, nesting by kMaxDepth, and values are plain data only
// (texts, text lists, bools, integers, doubles, bytes, and lists and maps of these).

#include "core/smart_groups/ExpressionSerializer.h"

#include <memory>

class ExpressionRule;
class LogicalRule;

class BinaryExpressionSerializer : public ExpressionSerializer {
public:
    // Deepest nesting of logical rules, and of lists and maps inside a value.
    static constexpr int kMaxDepth = 8;

    // A root whose children did not all read is marked incomplete.
    std::unique_ptr<Rule> deserialize(const QByteArray& bytes) const override;
    // Refused, logged: empty bytes.
    QByteArray serialize(const Rule* rule) const override;

    // The stream being read, and whether reading has stopped.
    class Reader;

    // `depth` is the number of logical rules above and including the one read.
    std::unique_ptr<Rule> deserializeRule(Reader& reader, int depth) const;
    std::unique_ptr<LogicalRule> deserializeLogicalRule(Reader& reader, int depth) const;
    std::unique_ptr<ExpressionRule> deserializeExpressionRule(Reader& reader) const;
};
