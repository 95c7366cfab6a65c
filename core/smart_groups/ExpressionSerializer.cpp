#include "core/smart_groups/ExpressionSerializer.h"

#include "core/smart_groups/BinaryExpressionSerializer.h"
#include "core/smart_groups/JsonExpressionSerializer.h"

ExpressionSerializer::~ExpressionSerializer() = default;

ExpressionSerializer::Format ExpressionSerializer::autoDetectFormat(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return NoFormat;
    return bytes.front() == '{' ? JsonFormat : BinaryFormat;
}

std::unique_ptr<ExpressionSerializer> ExpressionSerializer::createSerializerForFormat(Format format)
{
    switch (format) {
    case BinaryFormat:
        return std::make_unique<BinaryExpressionSerializer>();
    case JsonFormat:
        return std::make_unique<JsonExpressionSerializer>();
    case NoFormat:
        break;
    }
    return nullptr;
}
