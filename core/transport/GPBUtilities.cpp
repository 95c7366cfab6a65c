#include "core/transport/GPBUtilities.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MessageBytes.h"

#include "brevane/bv_gpb/BVGPBModelMessages.pb.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileDevice>
#include <QIODevice>
#include <QScopeGuard>
#include <QStringList>
#include <QTcpSocket>
#include <QtEndian>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <stdexcept>
#include <unordered_map>

namespace pb = google::protobuf;

namespace BV {

namespace {

constexpr char kTypeUrlPrefix[] = "type.googleapis.com";

// The generated pool's types with every required field reported as optional: the JSON
// transcoder checks required fields itself, which the kiosk protocol must not do. The wire form
// is the same, so the binary side parses and serialises partially.
//
// The transcoder asks for the type of every message it meets, on each conversion, and copies and
// frees what it gets: the generated pool never changes while the process runs, so each type is
// made from its descriptor once, and the copies are kept small where that is sound. A URL with
// a fragment, "<type URL>#<number>,<number>=<value>;<value>,...", asks for the type with only the
// fields of those numbers, and an enum field given values refers to its enum with only those
// values: the printer looks fields and values up by the numbers it finds on the wire and skips
// the other fields, so a message printed through the type of what it holds prints as through
// the whole type; the parser looks them up by the names it meets (parsedTypeUrl). An enum's URL
// with a fragment of values likewise keeps only those.
class OptionalFieldsResolver : public pb::util::TypeResolver {
public:
    OptionalFieldsResolver()
        : m_pool(pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pb::DescriptorPool::generated_pool()))
    {
    }

    pb::util::Status ResolveMessageType(const std::string& typeUrl, pb::Type* type) override
    {
        const auto make = [this](const std::string& whole, pb::Type* made) { return makeMessageType(whole, made); };
        if (typeUrl.find('#') == std::string::npos)
            return resolve(m_messages, typeUrl, type, make);
        return resolve(m_narrowedMessages, typeUrl, type,
                       [this, &make](const std::string& url, pb::Type* made) {
                           return resolveNarrowed(m_messages, narrowed(url), made, make);
                       },
                       kMaxNarrowed);
    }

    pb::util::Status ResolveEnumType(const std::string& typeUrl, pb::Enum* enumType) override
    {
        const auto make = [this](const std::string& url, pb::Enum* made) { return m_pool->ResolveEnumType(url, made); };
        if (typeUrl.find('#') == std::string::npos)
            return resolve(m_enums, typeUrl, enumType, make);
        return resolve(m_narrowedEnums, typeUrl, enumType,
                       [this, &make](const std::string& url, pb::Enum* made) {
                           return resolveNarrowed(m_enums, narrowed(url), made, make);
                       },
                       kMaxNarrowed);
    }

private:
    // The narrowed types kept, each kind apart: the fragments a process prints and parses are few,
    // but a client's text chooses those it parses, so beyond this many they are made each time.
    static constexpr std::size_t kMaxNarrowed = 512;

    // A fragment's number, and for an enum field the values that its enum keeps.
    struct Kept {
        int number = 0;
        std::string values;
    };
    struct Narrowed {
        std::string whole;
        std::vector<Kept> numbers;
    };

    static Narrowed narrowed(const std::string& typeUrl)
    {
        const std::string::size_type mark = typeUrl.find('#');
        Narrowed url { typeUrl.substr(0, mark), {} };
        for (std::string::size_type at = mark + 1; at < typeUrl.size();) {
            std::string::size_type end = typeUrl.find(',', at);
            if (end == std::string::npos)
                end = typeUrl.size();
            const std::string item = typeUrl.substr(at, end - at);
            const std::string::size_type equals = item.find('=');
            std::string values = equals == std::string::npos ? std::string() : item.substr(equals + 1);
            std::replace(values.begin(), values.end(), ';', ',');
            url.numbers.push_back({ std::atoi(item.c_str()), std::move(values) });
            at = end + 1;
        }
        return url;
    }

    pb::util::Status makeMessageType(const std::string& url, pb::Type* made)
    {
        pb::util::Status status = m_pool->ResolveMessageType(url, made);
        if (status.ok()) {
            for (pb::Field& field : *made->mutable_fields()) {
                if (field.cardinality() == pb::Field::CARDINALITY_REQUIRED)
                    field.set_cardinality(pb::Field::CARDINALITY_OPTIONAL);
            }
        }
        return status;
    }

    static const Kept* kept(const Narrowed& url, int number)
    {
        const auto found = std::find_if(url.numbers.cbegin(), url.numbers.cend(),
                                        [number](const Kept& item) { return item.number == number; });
        return found == url.numbers.cend() ? nullptr : &*found;
    }

    static void narrow(const pb::Type& whole, const Narrowed& url, pb::Type* type)
    {
        type->Clear();
        type->set_name(whole.name());
        *type->mutable_oneofs() = whole.oneofs();
        *type->mutable_options() = whole.options();
        type->set_syntax(whole.syntax());
        for (const pb::Field& field : whole.fields()) {
            const Kept* item = kept(url, field.number());
            if (!item)
                continue;
            pb::Field* copy = type->add_fields();
            *copy = field;
            if (!item->values.empty() && field.kind() == pb::Field::TYPE_ENUM)
                copy->set_type_url(field.type_url() + '#' + item->values);
        }
    }

    static void narrow(const pb::Enum& whole, const Narrowed& url, pb::Enum* enumType)
    {
        enumType->Clear();
        enumType->set_name(whole.name());
        *enumType->mutable_options() = whole.options();
        enumType->set_syntax(whole.syntax());
        for (const pb::EnumValue& value : whole.enumvalue()) {
            if (kept(url, value.number()))
                *enumType->add_enumvalue() = value;
        }
    }

    template <class T, class Make>
    pb::util::Status resolveNarrowed(std::unordered_map<std::string, T>& made, const Narrowed& url, T* type,
                                     const Make& make)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = made.find(url.whole);
            if (found != made.end()) {
                narrow(found->second, url, type);
                return pb::util::Status();
            }
        }
        T whole;
        const pb::util::Status status = resolve(made, url.whole, &whole, make);
        if (status.ok())
            narrow(whole, url, type);
        return status;
    }

    template <class T, class Make>
    pb::util::Status resolve(std::unordered_map<std::string, T>& made, const std::string& typeUrl, T* type,
                             const Make& make, std::size_t limit = std::numeric_limits<std::size_t>::max())
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = made.find(typeUrl);
            if (found != made.end()) {
                *type = found->second;
                return pb::util::Status();
            }
        }
        const pb::util::Status status = make(typeUrl, type);
        if (status.ok()) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (made.size() < limit)
                made.emplace(typeUrl, *type);
        }
        return status;
    }

    std::unique_ptr<pb::util::TypeResolver> m_pool;
    std::mutex m_mutex;
    std::unordered_map<std::string, pb::Type> m_messages;
    std::unordered_map<std::string, pb::Enum> m_enums;
    std::unordered_map<std::string, pb::Type> m_narrowedMessages;
    std::unordered_map<std::string, pb::Enum> m_narrowedEnums;
};

OptionalFieldsResolver& kioskResolver()
{
    static OptionalFieldsResolver resolver;
    return resolver;
}

std::string typeUrl(const pb::Message& message)
{
    std::string url = kTypeUrlPrefix;
    url.append("/").append(message.GetDescriptor()->full_name());
    return url;
}

// The URL of the message's type narrowed to the fields it holds (see OptionalFieldsResolver),
// for printing it.
std::string printedTypeUrl(const pb::Message& message)
{
    const pb::Reflection* reflection = message.GetReflection();
    std::vector<const pb::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    std::string url = typeUrl(message);
    url.push_back('#');
    for (const pb::FieldDescriptor* field : fields) {
        if (url.back() != '#')
            url.push_back(',');
        url.append(std::to_string(field->number()));
        if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_ENUM)
            continue;
        const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
        for (int index = 0; index < count; ++index) {
            url.push_back(index == 0 ? '=' : ';');
            url.append(std::to_string(field->is_repeated() ? reflection->GetRepeatedEnumValue(message, field, index)
                                                           : reflection->GetEnumValue(message, field)));
        }
    }
    return url;
}

// Whether the text holds the name in quotes.
bool holdsQuoted(std::string_view text, std::string_view name)
{
    for (std::string_view::size_type at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (at > 0 && text[at - 1] == '"' && at + name.size() < text.size() && text[at + name.size()] == '"')
            return true;
    }
    return false;
}

// Whether a string of the text may be read as a number: starts with a digit or a sign.
bool holdsQuotedNumber(std::string_view text)
{
    for (std::string_view::size_type at = text.find('"'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('"', at + 1)) {
        const char next = text[at + 1];
        if ((next >= '0' && next <= '9') || next == '-' || next == '+')
            return true;
    }
    return false;
}

// The URL of the message's type for parsing the text, narrowed (see OptionalFieldsResolver) to
// the fields whose names the text holds in quotes, their enums to the values whose names it holds:
// the parser looks up only the names it meets, each of which stands in quotes. A text with escapes
// (a name may be spelt with them) keeps the whole type, and one with a string that may be a
// number keeps the whole enums (an enum value may be given so and is then looked up by number).
std::string parsedTypeUrl(const pb::Message& message, std::string_view json)
{
    std::string url = typeUrl(message);
    if (json.find('\\') != std::string_view::npos)
        return url;
    const bool wholeEnums = holdsQuotedNumber(json);
    const pb::Descriptor* type = message.GetDescriptor();
    url.push_back('#');
    for (int index = 0; index < type->field_count(); ++index) {
        const pb::FieldDescriptor* field = type->field(index);
        if (!holdsQuoted(json, field->json_name()) && !holdsQuoted(json, field->name()))
            continue;
        if (url.back() != '#')
            url.push_back(',');
        url.append(std::to_string(field->number()));
        const pb::EnumDescriptor* values = field->enum_type();
        if (!values || wholeEnums)
            continue;
        char mark = '=';
        for (int value = 0; value < values->value_count(); ++value) {
            if (!holdsQuoted(json, values->value(value)->name()))
                continue;
            url.push_back(mark);
            url.append(std::to_string(values->value(value)->number()));
            mark = ';';
        }
    }
    return url;
}

pb::util::JsonPrintOptions kioskPrintOptions()
{
    pb::util::JsonPrintOptions options;
    options.add_whitespace = true;
    // Off, as the narrowed types of the printed messages require: fields absent from a message
    // are absent from its type.
    options.always_print_primitive_fields = false;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = false;
    return options;
}

pb::util::JsonParseOptions kioskParseOptions()
{
    pb::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    options.case_insensitive_enum_parsing = false;
    return options;
}

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString translationContext(const pb::Descriptor* type)
{
    const pb::FileDescriptor* file = type->file();
    const std::string package = file ? file->package() : std::string();
    QString packageTail = QStringLiteral("UNKNOWN");
    if (!package.empty()) {
        const std::string::size_type dot = package.rfind('.');
        packageTail = fromStd(dot == std::string::npos ? package : package.substr(dot + 1)).toUpper();
    }
    std::string name = type->full_name();
    if (!package.empty() && name.size() > package.size() && name.compare(0, package.size(), package) == 0
        && name[package.size()] == '.')
        name.erase(0, package.size() + 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return QStringLiteral("GPB_") + packageTail + QLatin1Char('_') + fromStd(name).toUpper();
}

QVariant intFieldValue(const pb::FieldDescriptor* field, qint64 value, const QVariant& number)
{
    const QString name = fromStd(field->name());
    if (name.toLower().contains(QLatin1String("date"))) {
        if (value == 0)
            return QStringLiteral("-");
        return QDateTime::fromSecsSinceEpoch(value);
    }
    if (name.contains(QLatin1String("technology"))) {
        switch (value) {
        case 0:
            return QStringLiteral("None");
        case 1:
            return QStringLiteral("GSM");
        case 2:
            return QStringLiteral("CDMA");
        default:
            break;
        }
    }
    return number;
}

} // namespace

// ---- BVSocketInputStream -----------------------------------------------------------------

BVSocketInputStream::BVSocketInputStream(QIODevice* device, qint64 limit)
    : m_device(device)
    , m_buffer(static_cast<qsizetype>(std::clamp<qint64>(limit, 0, kChunkSize)), Qt::Uninitialized)
    , m_limit(limit)
{
}

BVSocketInputStream::~BVSocketInputStream() = default;

bool BVSocketInputStream::fill()
{
    if (m_count >= m_limit || !m_device)
        return false;
    const qint64 want = std::min<qint64>(m_limit - m_count, m_buffer.size());
    const qint64 got = m_device->read(m_buffer.data(), want);
    if (got <= 0)
        return false;
    m_bufferBytes = static_cast<int>(got);
    m_position = 0;
    return true;
}

bool BVSocketInputStream::Next(const void** data, int* size)
{
    if (m_position >= m_bufferBytes && !fill())
        return false;
    *data = m_buffer.constData() + m_position;
    *size = m_bufferBytes - m_position;
    m_count += *size;
    m_position = m_bufferBytes;
    return true;
}

void BVSocketInputStream::BackUp(int count)
{
    m_position -= count;
    m_count -= count;
}

bool BVSocketInputStream::Skip(int count)
{
    if (count < 0)
        return false;
    while (count > 0) {
        if (m_position >= m_bufferBytes && !fill())
            return false;
        const int step = std::min(count, m_bufferBytes - m_position);
        m_position += step;
        m_count += step;
        count -= step;
    }
    return true;
}

int64_t BVSocketInputStream::ByteCount() const
{
    return m_count;
}

bool BVSocketInputStream::skipRest()
{
    while (m_count < m_limit) {
        if (!Skip(static_cast<int>(std::min<qint64>(m_limit - m_count, INT_MAX))))
            return false;
    }
    return true;
}

// ---- Binary conversion -------------------------------------------------------------------

QByteArray GPBUtilities::convertToByteArray(const Message& message)
{
    return messageBytes(message);
}

QByteArray GPBUtilities::convertToByteArray(const Message* message)
{
    return message ? convertToByteArray(*message) : QByteArray();
}

bool GPBUtilities::parseMessage(Message& message, const char* data, quint32 size)
{
    return parseMessageBytes(message, data, size);
}

bool GPBUtilities::parseMessage(Message& message, const QByteArray& bytes)
{
    return parseMessage(message, bytes.constData(), static_cast<quint32>(bytes.size()));
}

bool GPBUtilities::parseMessage(Message& message, const std::string& bytes)
{
    return parseMessage(message, bytes.data(), static_cast<quint32>(bytes.size()));
}

bool GPBUtilities::parseMessage(Message& message, QIODevice* device, qint64 size)
{
    BVSocketInputStream input(device, size);
    bool parsed = false;
    {
        pb::io::CodedInputStream coded(&input);
        coded.SetTotalBytesLimit(INT_MAX);
        parsed = message.ParseFromCodedStream(&coded);
    }
    // A body that stopped parsing part-way is still read to its end: the frame is consumed
    // whatever its content, and the next read starts at the next frame.
    input.skipRest();
    return parsed;
}

// ---- Frames ------------------------------------------------------------------------------

GPBUtilities::ReadStatus prepareReadMessageFromDevice(QIODevice* device, bool wait, int timeoutMs, quint32& size,
                                                      quint32 maxSize)
{
    if (!device)
        return GPBUtilities::Incomplete;
    // The time-out covers the whole frame, however slowly its bytes come.
    const QDeadlineTimer deadline(timeoutMs);
    const auto waitForMore = [&] {
        return !deadline.hasExpired() && device->waitForReadyRead(int(deadline.remainingTime()));
    };
    if (wait) {
        while (device->bytesAvailable() <= 3) {
            if (!waitForMore())
                break;
        }
    }
    if (device->bytesAvailable() < 4)
        return GPBUtilities::Incomplete;

    char header[4];
    if (device->peek(header, 4) != 4)
        return GPBUtilities::Incomplete;
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > maxSize)
        return GPBUtilities::Error;

    const qint64 frameSize = static_cast<qint64>(length) + 4;
    if (wait) {
        while (device->bytesAvailable() < frameSize) {
            if (!waitForMore())
                break;
        }
    }
    if (device->bytesAvailable() < frameSize)
        return GPBUtilities::Incomplete;

    device->skip(4);
    size = length;
    return GPBUtilities::Ok;
}

GPBUtilities::ReadStatus GPBUtilities::readMessageFromDevice(QIODevice* device, Message& message, bool wait,
                                                             int timeoutMs, quint32 maxSize)
{
    quint32 size = 0;
    const ReadStatus status = prepareReadMessageFromDevice(device, wait, timeoutMs, size, maxSize);
    if (status != Ok)
        return status;
    return parseMessage(message, device, size) ? Ok : Error;
}

bool writeByteArrayImpl(const QByteArray& bytes, QIODevice* device, int timeoutMs, bool waitForWritten, bool quiet)
{
    if (!device || !device->isOpen())
        return false;

    QDataStream stream(device);
    stream.setByteOrder(QDataStream::BigEndian);
    const qint64 count = bytes.size();
    stream << static_cast<quint32>(count);
    const qint64 written = stream.status() == QDataStream::Ok ? stream.writeRawData(bytes.constData(), count) : -1;
    if (written != count) {
        if (!quiet && dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[%1] Bytes written: %2 / %3", "writeByteArrayImpl", written, count));
        return false;
    }
    if (!waitForWritten)
        return true;

    const qint64 pending = device->bytesToWrite();
    if (pending <= 0)
        return true;
    // A file writes synchronously and has nothing to wait for: its buffer is flushed, and the
    // frame is written when nothing is left in it.
    if (auto* file = qobject_cast<QFileDevice*>(device)) {
        if (file->flush() && file->bytesToWrite() == 0)
            return true;
        if (!quiet && dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[%1] Bytes written: %2 / %3", "writeByteArrayImpl", pending - file->bytesToWrite(),
                                  pending));
        return false;
    }
    if (device->waitForBytesWritten(timeoutMs))
        return true;
    if (!quiet && dlog_level_enabled(FATAL))
        dlog_impl(FATAL, qstr("[%1] Error while writing GPB message to socket (time out). Bytes written: %2/%3",
                              "writeByteArrayImpl", pending - device->bytesToWrite(), pending));
    return false;
}

bool writeMessageImpl(const pb::Message& message, QIODevice* device, int timeoutMs, bool waitForWritten, bool quiet)
{
    if (!message.IsInitialized() || !device || !device->isOpen())
        return false;
    return writeByteArrayImpl(GPBUtilities::convertToByteArray(message), device, timeoutMs, waitForWritten, quiet);
}

bool GPBUtilities::writeMessage(const Message& message, QIODevice* device, int timeoutMs, bool quiet)
{
    return writeMessageImpl(message, device, timeoutMs, true, quiet);
}

bool GPBUtilities::writeMessageNoWait(const Message& message, QIODevice* device)
{
    return writeMessageImpl(message, device, 0, false, false);
}

// ---- JSON --------------------------------------------------------------------------------

bool GPBUtilities::messageToJson(const Message& message, std::string* json)
{
    std::string binary;
    if (!message.SerializePartialToString(&binary))
        return false;
    json->clear();
    return pb::util::BinaryToJsonString(&kioskResolver(), printedTypeUrl(message), binary, json, kioskPrintOptions())
        .ok();
}

bool GPBUtilities::jsonToMessage(const std::string& json, Message* message)
{
    std::string binary;
    if (!pb::util::JsonToBinaryString(&kioskResolver(), parsedTypeUrl(*message, json), json, &binary,
                                      kioskParseOptions())
             .ok())
        return false;
    return message->ParsePartialFromString(binary);
}

namespace {

// The buffers of one thread's JSON frames, kept from frame to frame: a kiosk server answers
// frame after frame, and a fresh buffer for each was much of its work. One that a large frame
// grew goes back to the usual size afterwards.
struct JsonFrameBuffers {
    static constexpr std::size_t kKeptCapacity = 256 * 1024;

    std::string binary;
    std::string text;

    void trim()
    {
        for (std::string* buffer : { &binary, &text }) {
            if (buffer->capacity() > kKeptCapacity)
                std::string().swap(*buffer);
        }
    }
};

JsonFrameBuffers& jsonFrameBuffers()
{
    thread_local JsonFrameBuffers buffers;
    return buffers;
}

} // namespace

GPBUtilities::ReadStatus GPBUtilities::readJsonMessageFromDevice(QIODevice* device, Message& message, bool wait,
                                                                 int timeoutMs, quint32 maxSize)
{
    quint32 size = 0;
    const ReadStatus status = prepareReadMessageFromDevice(device, wait, timeoutMs, size, maxSize);
    if (status != Ok)
        return status;
    JsonFrameBuffers& buffers = jsonFrameBuffers();
    const auto trim = qScopeGuard([&buffers] { buffers.trim(); });
    buffers.text.resize(size);
    if (device->read(buffers.text.data(), size) != qint64(size))
        return Error;
    buffers.binary.clear();
    if (!pb::util::JsonToBinaryString(&kioskResolver(), parsedTypeUrl(message, buffers.text), buffers.text,
                                      &buffers.binary,
                                      kioskParseOptions())
             .ok())
        return Error;
    return message.ParsePartialFromString(buffers.binary) ? Ok : Error;
}

bool GPBUtilities::writeJsonMessageNoWait(const Message& message, QIODevice* device)
{
    if (!device || !device->isOpen())
        return false;
    // The frame is made whole behind its length word and goes to the device in one write.
    JsonFrameBuffers& buffers = jsonFrameBuffers();
    const auto trim = qScopeGuard([&buffers] { buffers.trim(); });
    std::string& frame = buffers.text;
    frame.assign(4, '\0');
    buffers.binary.clear();
    if (!message.SerializePartialToString(&buffers.binary)
        || !pb::util::BinaryToJsonString(&kioskResolver(), printedTypeUrl(message), buffers.binary, &frame,
                                         kioskPrintOptions())
                .ok()
        || frame.size() - 4 > std::numeric_limits<quint32>::max()) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[%1] Error converting GPB message to JSON", "writeJsonMessageNoWait"));
        return false;
    }
    qToBigEndian<quint32>(static_cast<quint32>(frame.size() - 4), frame.data());
    const qint64 size = static_cast<qint64>(frame.size());
    const qint64 written = device->write(frame.data(), size);
    if (written == size)
        return true;
    if (dlog_level_enabled(FATAL))
        dlog_impl(FATAL, qstr("[%1] Bytes written: %2 / %3", "writeJsonMessageNoWait", written, size));
    return false;
}

void GPBUtilities::convertFromJson(Message* message, const QByteArray& bytes)
{
    if (message)
        jsonToMessage(bytes.toStdString(), message);
}

// ---- Reflection --------------------------------------------------------------------------

QString GPBUtilities::addCaps(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words)
        word[0] = word[0].toUpper();
    return words.join(QLatin1Char(' ')).trimmed();
}

QString GPBUtilities::underscoresToSpaces(const QString& text)
{
    QString result = text;
    return result.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString GPBUtilities::fieldName(const Message& message, int number)
{
    const pb::FieldDescriptor* field = message.GetDescriptor()->FindFieldByNumber(number);
    return field ? fromStd(field->name()) : QString();
}

QString GPBUtilities::displayName(const Message& message, const QString& name)
{
    const pb::FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(name.toStdString());
    return field ? displayName(field) : QString();
}

QString GPBUtilities::displayName(const pb::FieldDescriptor* field)
{
    if (!field)
        return QString();
    if (field->options().HasExtension(model::header_name)) {
        const std::string header = field->options().GetExtension(model::header_name);
        const pb::Descriptor* type = field->containing_type();
        if (!type)
            return fromStd(header);
        const QByteArray context = translationContext(type).toUtf8();
        return QCoreApplication::translate(context.constData(), header.c_str());
    }
    return addCaps(underscoresToSpaces(fromStd(field->name())));
}

QList<QPair<QString, QString>> GPBUtilities::fieldList(const Message& message, bool includeRepeated)
{
    QList<QPair<QString, QString>> fields;
    const pb::Descriptor* type = message.GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
        const pb::FieldDescriptor* field = type->field(i);
        if (field->is_repeated() && !includeRepeated)
            continue;
        fields.append({ fromStd(field->name()), displayName(field) });
    }
    return fields;
}

QVariant checkIntValue(const pb::FieldDescriptor* field, qint32 value)
{
    return intFieldValue(field, static_cast<qint64>(value), QVariant(value));
}

QVariant checkIntValue(const pb::FieldDescriptor* field, quint32 value)
{
    return intFieldValue(field, static_cast<qint64>(value), QVariant(value));
}

QVariant GPBUtilities::valueFromField(const pb::Reflection* reflection, const Message& message,
                                      const pb::FieldDescriptor* field)
{
    if (!field || !reflection || field->is_repeated())
        return QVariant();
    if (!field->is_required() && !reflection->HasField(message, field)
        && !reflection->FindKnownExtensionByNumber(field->number()))
        return QVariant();

    switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
        return checkIntValue(field, static_cast<qint32>(reflection->GetInt32(message, field)));
    case pb::FieldDescriptor::CPPTYPE_UINT32:
        return checkIntValue(field, static_cast<quint32>(reflection->GetUInt32(message, field)));
    case pb::FieldDescriptor::CPPTYPE_INT64:
        return QVariant(static_cast<qint64>(reflection->GetInt64(message, field)));
    case pb::FieldDescriptor::CPPTYPE_UINT64:
        return QVariant(static_cast<quint64>(reflection->GetUInt64(message, field)));
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        return QVariant(reflection->GetDouble(message, field));
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
        return QVariant(reflection->GetFloat(message, field));
    case pb::FieldDescriptor::CPPTYPE_BOOL:
        return QVariant(reflection->GetBool(message, field));
    case pb::FieldDescriptor::CPPTYPE_ENUM:
        return QVariant(fromStd(reflection->GetEnum(message, field)->name()));
    case pb::FieldDescriptor::CPPTYPE_STRING: {
        const std::string text = reflection->GetString(message, field);
        if (field->type() == pb::FieldDescriptor::TYPE_BYTES)
            return QVariant(QByteArray::fromStdString(text).toBase64());
        return QVariant(fromStd(text));
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    return QVariant();
}

void GPBUtilities::setFieldValue(const pb::Reflection* reflection, Message& message,
                                 const pb::FieldDescriptor* field, const QVariant& input)
{
    if (!field || !reflection)
        return;
    QVariant value = input;
    if (value.metaType().id() == QMetaType::QDateTime)
        value = QVariant(static_cast<qint64>(value.toDateTime().toSecsSinceEpoch()));

    if (field->is_repeated()) {
        // Only lists of unsigned 32-bit numbers are set from a list; the singular setters
        // would abort on any other repeated field.
        if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT32) {
            reflection->ClearField(&message, field);
            for (const QVariant& element : value.toList())
                reflection->AddUInt32(&message, field, element.toUInt());
        }
        return;
    }

    switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(&message, field, value.toInt());
        break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(&message, field, value.toLongLong());
        break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(&message, field, value.toUInt());
        break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
        reflection->SetUInt64(&message, field, value.toULongLong());
        break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(&message, field, value.toDouble());
        break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
        reflection->SetFloat(&message, field, value.toFloat());
        break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
        reflection->SetBool(&message, field, value.toBool());
        break;
    case pb::FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(&message, field, value.toString().toUtf8().toStdString());
        break;
    case pb::FieldDescriptor::CPPTYPE_ENUM:
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
}

QVariantMap GPBUtilities::variantMapFromMessage(const Message& message)
{
    QVariantMap map;
    const pb::Reflection* reflection = message.GetReflection();
    std::vector<const pb::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const pb::FieldDescriptor* field : fields) {
        const QVariant value = valueFromField(reflection, message, field);
        if (value.isValid())
            map.insert(fromStd(field->name()), value);
    }
    return map;
}

} // namespace BV

// ---- Stream operators --------------------------------------------------------------------

QDataStream& operator<<(QDataStream& stream, const google::protobuf::Message& message)
{
    const QByteArray bytes = BV::GPBUtilities::convertToByteArray(message);
    stream << static_cast<quint32>(bytes.size());
    const qint64 written
        = stream.status() == QDataStream::Ok ? stream.writeRawData(bytes.constData(), bytes.size()) : -1;
    if (written != bytes.size()) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("Unable to write protobuf msg to stream: bytesWritten=%1 dataSize=%2", written,
                                  bytes.size()));
        throw std::runtime_error("Write of protobuf msg to stream failed");
    }
    return stream;
}

QTcpSocket& operator>>(QTcpSocket& socket, google::protobuf::Message& message)
{
    const BV::GPBUtilities::ReadStatus status = BV::GPBUtilities::readMessageFromDevice(
        &socket, message, true, 30000, BV::GPBUtilities::kNoSizeLimit);
    if (status != BV::GPBUtilities::Ok)
        throw std::runtime_error(qstr("Reading of protobuf msg failed: status=%1", status).toStdString());
    return socket;
}
