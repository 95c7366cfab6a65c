#!/usr/bin/env python3
"""Generates the inventory record classes from their definition files.

A definition file (records/definitions/*.rec) describes one or more records:

    # A comment runs to the end of the line.
    record Application                      # class BVIApplication, component "Application"
        unique name vendor version          # keys of "unique_hash", in order; more unique
                                            # lines continue the list
        field name text                     # field <key> <type> [null] [secret]
        field size integer null
        field operating_system record OperatingSystem null
        field applications records Application
        field binary_kind enum integer null
            value 0 "Unknown"               # value <server value> "<display text>" [name <Identifier>]
            value 12 "Windows ARM64"
    record MacOSClient extends DesktopClient

Type words: text, boolean, integer, real, datetime, date, map, list, record <Name>,
records <Name> (a record list), enum integer, enum text. "null" gives the field its has<Key>
test and the null forms of text, date-time and date; "secret" keeps its value out of logs.
Enumerators are numbered in the order of their value lines; their identifiers are the words of
the display text joined by "_" unless a name is given.

A nested line brings hand-written members into a record: the header is included and the class
names the type, so it is reached as BVI<Record>::<Name> (the type adds no data member):

    record User
        nested Permissions BVIUserPermissions "records/UserPermissions.h"
                                            # nested <Name> <Type> "<header>"

Usage:
    generate_records.py records --out <folder> <definition file>
        writes BVI<Name>.h for every record of the file and <stem>Records.cpp
    generate_records.py secrets --out <file> <definition files>...
        writes the table of secret keys of all records
    generate_records.py list <definition file>
        prints the record names, one a line
"""

import argparse
import os
import re
import shlex
import sys

SCALAR_TYPES = {
    # type word: (setter argument, getter result)
    "text": ("const QString&", "QString"),
    "boolean": ("const bool&", "bool"),
    "integer": ("const long long&", "long long"),
    "real": ("const double&", "double"),
    "datetime": ("const QDateTime&", "QDateTime"),
    "date": ("const QDate&", "QDate"),
    "map": ("const QVariantMap&", "QVariantMap"),
    "list": ("const QVariantList&", "QVariantList"),
}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq
""".split())

# Macros that common system and library headers define.
RESERVED_MACROS = {"NULL", "TRUE", "FALSE", "EOF", "DEBUG", "NDEBUG", "INFO", "WARN", "FATAL", "TRACE",
                   "unix", "linux", "BUFSIZ", "PATH_MAX", "OPEN_MAX", "ERROR"}

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
HEADER_PATH = re.compile(r"^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*\.h$")
RECORD_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")


class DefinitionError(Exception):
    pass


class Enumerator:
    def __init__(self, server, display, name, line):
        self.server = server
        self.display = display
        self.name = name
        self.line = line


class Field:
    def __init__(self, key, type_word, line):
        self.key = key
        self.type = type_word      # a scalar type word, "record", "records" or "enum"
        self.target = None         # record name of "record" and "records"
        self.enum_kind = None      # "integer" or "text"
        self.nullable = False
        self.secret = False
        self.enumerators = []
        self.line = line

    @property
    def upper_key(self):
        return self.key[0].upper() + self.key[1:] if self.key[0].isalpha() else self.key

    @property
    def enum_type(self):
        return "E" + self.upper_key


class Nested:
    def __init__(self, name, type_name, header, line):
        self.name = name
        self.type = type_name
        self.header = header
        self.line = line


class Record:
    def __init__(self, name, base, path, line):
        self.name = name
        self.base = base           # record name, or None for BVIBaseClass
        self.unique = []
        self.fields = []
        self.nested = []           # hand-written types reached through the class
        self.path = path
        self.line = line

    @property
    def cls(self):
        return "BVI" + self.name

    @property
    def base_cls(self):
        return "BVI" + self.base if self.base else "BVIBaseClass"


def fail(path, line, message):
    raise DefinitionError("%s:%d: %s" % (path, line, message))


def parse(path):
    records = []
    record = None
    field = None
    with open(path, encoding="utf-8") as handle:
        for number, raw in enumerate(handle, start=1):
            try:
                tokens = shlex.split(raw, comments=True, posix=True)
            except ValueError as error:
                fail(path, number, "cannot read the line: %s" % error)
            if not tokens:
                continue
            word, rest = tokens[0], tokens[1:]
            if word == "record":
                if len(rest) == 1:
                    name, base = rest[0], None
                elif len(rest) == 3 and rest[1] == "extends":
                    name, base = rest[0], rest[2]
                else:
                    fail(path, number, "expected: record <Name> [extends <Base>]")
                for candidate in (name, base):
                    if candidate is not None and not RECORD_NAME.match(candidate):
                        fail(path, number, "not a record name: %r" % candidate)
                if any(r.name == name for r in records):
                    fail(path, number, "record %s is defined twice" % name)
                record = Record(name, base, path, number)
                records.append(record)
                field = None
            elif word == "unique":
                if record is None:
                    fail(path, number, "unique outside a record")
                if not rest:
                    fail(path, number, "unique needs at least one key")
                # Further unique lines continue the list.
                record.unique = record.unique + rest
                if len(set(record.unique)) != len(record.unique):
                    fail(path, number, "a unique key is listed twice")
            elif word == "field":
                if record is None:
                    fail(path, number, "field outside a record")
                field = parse_field(path, number, rest)
                if any(f.key == field.key for f in record.fields):
                    fail(path, number, "field %s is defined twice in %s" % (field.key, record.name))
                record.fields.append(field)
            elif word == "nested":
                if record is None:
                    fail(path, number, "nested outside a record")
                record.nested.append(parse_nested(path, number, rest))
                field = None
            elif word == "value":
                if field is None or field.type != "enum":
                    fail(path, number, "value outside an enum field")
                field.enumerators.append(parse_enumerator(path, number, field, rest))
            else:
                fail(path, number, "unknown line: %r" % word)
    for record in records:
        check_record(record)
    return records


def parse_field(path, number, tokens):
    if len(tokens) < 2:
        fail(path, number, "expected: field <key> <type> [null] [secret]")
    key, type_word, rest = tokens[0], tokens[1], tokens[2:]
    if not key or any(c in key for c in "\"\\") or not all(32 < ord(c) < 127 for c in key):
        fail(path, number, "not a wire key: %r" % key)
    field = Field(key, type_word, number)
    if type_word in ("record", "records"):
        if not rest or not RECORD_NAME.match(rest[0]):
            fail(path, number, "%s needs a record name" % type_word)
        field.target, rest = rest[0], rest[1:]
    elif type_word == "enum":
        if not rest or rest[0] not in ("integer", "text"):
            fail(path, number, "enum needs its kind: integer or text")
        field.enum_kind, rest = rest[0], rest[1:]
    elif type_word not in SCALAR_TYPES:
        fail(path, number, "unknown type: %r" % type_word)
    for flag in rest:
        if flag == "null" and not field.nullable:
            field.nullable = True
        elif flag == "secret" and not field.secret:
            field.secret = True
        else:
            fail(path, number, "unknown or repeated flag: %r" % flag)
    member_key = field.upper_key
    if not IDENTIFIER.match(member_key) or not IDENTIFIER.match(key):
        fail(path, number, "the key %r gives no C++ member names" % key)
    return field


def parse_nested(path, number, tokens):
    if len(tokens) != 3:
        fail(path, number, 'expected: nested <Name> <Type> "<header>"')
    name, type_name, header = tokens
    for identifier in (name, type_name):
        if not IDENTIFIER.match(identifier) or identifier in CPP_KEYWORDS:
            fail(path, number, "not a type name: %r" % identifier)
    if not HEADER_PATH.match(header):
        fail(path, number, "not a header path: %r" % header)
    return Nested(name, type_name, header, number)


def enumerator_name(display):
    return "_".join(re.findall(r"[A-Za-z0-9]+", display))


def parse_enumerator(path, number, field, tokens):
    if len(tokens) not in (2, 4) or (len(tokens) == 4 and tokens[2] != "name"):
        fail(path, number, 'expected: value <server value> "<display text>" [name <Identifier>]')
    server, display = tokens[0], tokens[1]
    if field.enum_kind == "integer":
        if not re.match(r"^-?[0-9]+$", server):
            fail(path, number, "an integer enum needs an integer server value: %r" % server)
        server = int(server)
        if not -(2 ** 63) < server < 2 ** 63:
            fail(path, number, "server value out of the 64-bit range")
    name = tokens[3] if len(tokens) == 4 else enumerator_name(display)
    if not display:
        fail(path, number, "an enumerator needs a display text")
    if not IDENTIFIER.match(name) or name[0].isdigit():
        fail(path, number, "no identifier from %r: give one with name <Identifier>" % display)
    if name in CPP_KEYWORDS or name in RESERVED_MACROS or name.startswith("__") \
            or re.match(r"^_[A-Z]", name):
        fail(path, number, "the identifier %r is reserved: give another with name" % name)
    return Enumerator(server, display, name, number)


def check_record(record):
    members = {}

    def claim(member, line, owner):
        if member in members:
            fail(record.path, line, "member %s of %s clashes with %s" % (member, record.cls, members[member]))
        members[member] = owner

    for member in (record.cls, "fromVariant", "component", "componentName", "uniqueTogetherFieldNames", "insert"):
        members[member] = "a member of every record"
    for nested in record.nested:
        claim(nested.name, nested.line, "nested " + nested.name)
    for field in record.fields:
        for member in member_names(field):
            claim(member, field.line, "field " + field.key)
        if field.type == "enum":
            if not field.enumerators:
                fail(record.path, field.line, "enum field %s has no values" % field.key)
            if len(field.enumerators) > 255:
                fail(record.path, field.line, "enum field %s has more than 255 values" % field.key)
            seen_names, seen_values = set(), set()
            for e in field.enumerators:
                if e.name in seen_names:
                    fail(record.path, e.line, "enumerator %s is listed twice" % e.name)
                if e.server in seen_values:
                    fail(record.path, e.line, "server value %r is listed twice" % (e.server,))
                seen_names.add(e.name)
                seen_values.add(e.server)


def member_names(field):
    k = field.upper_key
    names = [field.key + "Field", "set" + k, "get" + k]
    if field.nullable:
        names.append("has" + k)
    if field.type == "enum":
        names += [field.enum_type, "convertFromValue" + k, "convertToValue" + k, "textFromEnum" + k]
    return names


# ---- C++ text ---------------------------------------------------------------------------

def narrow_literal(text):
    """A UTF-8 string literal; bytes outside printable ASCII as octal escapes."""
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in "\"\\":
            out.append("\\" + c)
        elif 32 <= byte < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def utf16_literal(text):
    """A UTF-16 string literal for QStringLiteral and u"" arrays."""
    out = []
    for c in text:
        code = ord(c)
        if c in "\"\\":
            out.append("\\" + c)
        elif 32 <= code < 127 and c != "?":
            out.append(c)
        elif code < 0x10000:
            out.append("\\u%04x" % code)
        else:
            out.append("\\U%08x" % code)
    return '"' + "".join(out) + '"'


def key_literal(key):
    return "QStringLiteral(%s)" % utf16_literal(key)


def describe(field):
    if field.type in ("record", "records"):
        words = "%s BVI%s" % ("record" if field.type == "record" else "record list", field.target)
    elif field.type == "enum":
        words = "%s (%s)" % (field.enum_type, field.enum_kind)
    else:
        words = field.type
    flags = [f for f, on in (("nullable", field.nullable), ("secret", field.secret)) if on]
    return ", ".join([words] + flags)


def value_types(field):
    if field.type in SCALAR_TYPES:
        return SCALAR_TYPES[field.type]
    if field.type == "record":
        return ("const BVI%s&" % field.target, "BVI%s" % field.target)
    if field.type == "records":
        return ("const JsonObjectList<BVI%s>&" % field.target, "JsonObjectList<BVI%s>" % field.target)
    return (field.enum_type, field.enum_type)


def server_type(field):
    return "long long" if field.enum_kind == "integer" else "QString"


def generated_note(record_path):
    return "// Generated by records/generator/generate_records.py from %s; do not edit." % record_path


def header_text(record, source_name):
    lines = ["#pragma once", "", generated_note(source_name), ""]
    if record.base:
        lines.append('#include "records/BVI%s.h"' % record.base)
    else:
        lines.append('#include "records/BVIBaseClass.h"')
    if any(f.type == "records" for f in record.fields):
        lines.append('#include "records/JsonObjectList.h"')
    lines.extend('#include "%s"' % h for h in sorted({n.header for n in record.nested}))
    # Declared only, so that records may refer to each other: where their accessors are used,
    # include the headers of the field records too.
    targets = sorted({f.target for f in record.fields if f.target and f.target != record.name})
    if targets:
        lines.append("")
        lines.extend("class BVI%s;" % t for t in targets)
    lines += ["", "class %s : public %s {" % (record.cls, record.base_cls), "public:"]
    for nested in record.nested:
        lines.append("    using %s = %s; // hand-written, in %s" % (nested.name, nested.type, nested.header))
    if record.nested:
        lines.append("")

    for field in record.fields:
        if field.type != "enum":
            continue
        lines.append("    enum class %s : quint8 {" % field.enum_type)
        for number, e in enumerate(field.enumerators):
            server = e.server if field.enum_kind == "integer" else narrow_literal(e.server)
            lines.append("        %s = %d, // %s, server value %s" % (e.name, number, narrow_literal(e.display), server))
        lines.append("    }; // %d stands for a server value outside the table" % len(field.enumerators))
        lines.append("")

    cls = record.cls
    lines += [
        "    static %s fromVariant(const QVariantMap& map);" % cls,
        "    bool operator==(const %s& other) const;" % cls,
        "    bool operator!=(const %s& other) const;" % cls,
        "    static ComponentClass component();",
        "    static QString componentName();",
    ]
    if record.unique:
        lines += [
            "",
            "    // Setting one of these keys through insert refreshes \"unique_hash\".",
            "    static const QStringList& uniqueTogetherFieldNames();",
            "    void insert(const QString& key, const QVariant& value);",
        ]
    for field in record.fields:
        argument, result = value_types(field)
        k = field.upper_key
        lines += ["", "    // %s: %s" % (field.key, describe(field)),
                  "    static ComponentField %sField();" % field.key]
        if field.type == "enum":
            if field.enum_kind == "integer":
                lines.append("    static %s convertFromValue%s(long long value);" % (field.enum_type, k))
            else:
                lines.append("    static %s convertFromValue%s(const QString& value);" % (field.enum_type, k))
            lines.append("    static %s convertToValue%s(%s value);" % (server_type(field), k, field.enum_type))
        lines.append("    void set%s(%s value);" % (k, argument))
        lines.append("    %s get%s() const;" % (result, k))
        if field.type == "enum":
            lines.append("    static const char* textFromEnum%s(%s value);" % (k, field.enum_type))
        if field.nullable:
            lines.append("    bool has%s() const;" % k)
    lines += ["};", ""]
    return "\n".join(lines)


def setter_body(field):
    key = key_literal(field.key)
    t = field.type
    if t == "text":
        stored = "BV::Records::nullableText(value)" if field.nullable else "QVariant(value)"
    elif t == "datetime":
        stored = "BV::Records::dateTimeValue(value, %s)" % ("true" if field.nullable else "false")
    elif t == "date":
        stored = "BV::Records::dateValue(value)"
    elif t in ("boolean", "integer", "real", "map", "list"):
        stored = "QVariant(value)"
    elif t == "record":
        stored = "QVariant(value.fieldMap())"
    elif t == "records":
        stored = "QVariant(value.toVariant())"
    else:
        stored = "QVariant(convertToValue%s(value))" % field.upper_key
    return "insert(%s, %s);" % (key, stored)


def getter_body(field):
    read = "value(%s)" % key_literal(field.key)
    t = field.type
    conversions = {
        "text": "%s.toString()", "boolean": "%s.toBool()", "integer": "%s.toLongLong()",
        "real": "%s.toDouble()", "datetime": "%s.toDateTime()", "date": "%s.toDate()",
        "map": "%s.toMap()", "list": "BV::Records::listValue(%s)",
    }
    if t in conversions:
        return "return %s;" % (conversions[t] % read)
    if t == "record":
        return "return BVI%s::fromVariant(%s.toMap());" % (field.target, read)
    if t == "records":
        return "return JsonObjectList<BVI%s>::fromVariant(BV::Records::listValue(%s));" % (field.target, read)
    if field.enum_kind == "integer":
        return "return convertFromValue%s(%s.toLongLong());" % (field.upper_key, read)
    return "return convertFromValue%s(%s.toString());" % (field.upper_key, read)


def table_name(record, field, what):
    return "k%s_%s_%s" % (record.name, re.sub(r"[^A-Za-z0-9_]", "_", field.key), what)


def source_text(records, source_name):
    includes = {"records/BVI%s.h" % r.name for r in records}
    includes.add("records/RecordSupport.h")
    includes.add("core/inventory_schema/ComponentClass.h")
    includes.add("core/inventory_schema/ComponentField.h")
    for record in records:
        for field in record.fields:
            if field.target:
                includes.add("records/BVI%s.h" % field.target)
            if field.type == "records":
                includes.add("records/JsonObjectList.h")
    lines = [generated_note(source_name), ""]
    lines += ['#include "%s"' % i for i in sorted(includes)]
    lines.append("")

    tables = []
    for record in records:
        for field in record.fields:
            if field.type != "enum":
                continue
            count = len(field.enumerators)
            if field.enum_kind == "integer":
                values = ", ".join(str(e.server) for e in field.enumerators)
                tables.append("constexpr long long %s[%d] = { %s };"
                              % (table_name(record, field, "values"), count, values))
            else:
                values = ", ".join("u" + utf16_literal(e.server) for e in field.enumerators)
                tables.append("constexpr const char16_t* %s[%d] = { %s };"
                              % (table_name(record, field, "values"), count, values))
            texts = ", ".join(narrow_literal(e.display) for e in field.enumerators)
            tables.append("constexpr const char* %s[%d] = { %s };"
                          % (table_name(record, field, "texts"), count, texts))
    if tables:
        lines += ["namespace {", ""] + tables + ["", "} // namespace", ""]

    for record in records:
        lines += record_source(record)
    return "\n".join(lines)


def record_source(record):
    cls = record.cls
    out = [
        "// %s" % cls,
        "",
        "%s %s::fromVariant(const QVariantMap& map)" % (cls, cls),
        "{",
        "    %s record;" % cls,
        "    record.initFromVariant(map);",
        "    return record;",
        "}",
        "",
        "bool %s::operator==(const %s& other) const { return fieldMap() == other.fieldMap(); }" % (cls, cls),
        "bool %s::operator!=(const %s& other) const { return fieldMap() != other.fieldMap(); }" % (cls, cls),
        "ComponentClass %s::component() { return ComponentClass::componentForName(componentName()); }" % cls,
        "QString %s::componentName() { return %s; }" % (cls, key_literal(record.name)),
        "",
    ]
    if record.unique:
        names = ", ".join(key_literal(k) for k in record.unique)
        out += [
            "const QStringList& %s::uniqueTogetherFieldNames()" % cls,
            "{",
            "    static const QStringList names { %s };" % names,
            "    return names;",
            "}",
            "",
            "void %s::insert(const QString& key, const QVariant& value)" % cls,
            "{",
            "    %s::insert(key, value);" % record.base_cls,
            "    if (uniqueTogetherFieldNames().contains(key))",
            "        updateHash(uniqueTogetherFieldNames());",
            "}",
            "",
        ]
    for field in record.fields:
        argument, result = value_types(field)
        k = field.upper_key
        out.append("ComponentField %s::%sField() { return component().field(%s); }"
                   % (cls, field.key, key_literal(field.key)))
        if field.type == "enum":
            count = len(field.enumerators)
            values = table_name(record, field, "values")
            texts = table_name(record, field, "texts")
            e = "%s::%s" % (cls, field.enum_type)
            if field.enum_kind == "integer":
                out.append("%s %s::convertFromValue%s(long long value)" % (e, cls, k))
                out.append("{ return static_cast<%s>(BV::Records::enumFromInteger(value, %s, %d)); }"
                           % (field.enum_type, values, count))
                out.append("long long %s::convertToValue%s(%s value)" % (cls, k, field.enum_type))
                out.append("{ return BV::Records::integerFromEnum(static_cast<quint8>(value), %s, %d); }"
                           % (values, count))
            else:
                out.append("%s %s::convertFromValue%s(const QString& value)" % (e, cls, k))
                out.append("{ return static_cast<%s>(BV::Records::enumFromText(value, %s, %d)); }"
                           % (field.enum_type, values, count))
                out.append("QString %s::convertToValue%s(%s value)" % (cls, k, field.enum_type))
                out.append("{ return BV::Records::textFromEnumValue(static_cast<quint8>(value), %s, %d); }"
                           % (values, count))
            out.append("const char* %s::textFromEnum%s(%s value)" % (cls, k, field.enum_type))
            out.append("{ return BV::Records::displayText(static_cast<quint8>(value), %s, %d); }" % (texts, count))
        out.append("void %s::set%s(%s value) { %s }" % (cls, k, argument, setter_body(field)))
        qualified = "%s::%s" % (cls, result) if field.type == "enum" else result
        out.append("%s %s::get%s() const { %s }" % (qualified, cls, k, getter_body(field)))
        if field.nullable:
            out.append("bool %s::has%s() const { return !value(%s).isNull(); }"
                       % (cls, k, key_literal(field.key)))
        out.append("")
    return out


def check_references(records):
    """Across all definitions: every base and field record names a defined record."""
    known = {r.name for r in records}
    for record in records:
        if record.base and record.base not in known:
            fail(record.path, record.line, "unknown base record %s" % record.base)
        for field in record.fields:
            if field.target and field.target not in known:
                fail(record.path, field.line, "unknown record %s" % field.target)
    # A base chain must end at BVIBaseClass.
    bases = {r.name: r.base for r in records}
    for record in records:
        seen, current = set(), record.name
        while current:
            if current in seen:
                fail(record.path, record.line, "record %s extends itself" % record.name)
            seen.add(current)
            current = bases.get(current)


def secrets_text(records, sources):
    keys = sorted({f.key for r in records for f in r.fields if f.secret})
    lines = ["// Generated by records/generator/generate_records.py from the record definitions; do not edit.",
             "// Definitions: %s." % ", ".join(sources), "",
             '#include "records/RecordSupport.h"', "",
             "#include <algorithm>", "#include <iterator>", "",
             "namespace {", ""]
    if keys:
        lines.append("// Sorted by UTF-16 code unit, for the binary search below.")
        lines.append("constexpr const char16_t* kSecretKeys[] = {")
        lines += ["    u%s," % utf16_literal(k) for k in sorted(keys, key=lambda k: k.encode("utf-16-be"))]
        lines.append("};")
    else:
        lines.append("constexpr const char16_t* kSecretKeys[] = { nullptr };")
    lines += ["", "} // namespace", "",
              "bool BV::Records::isSecretFieldKey(QStringView key)", "{"]
    if keys:
        lines += [
            "    const auto less = [](const char16_t* entry, QStringView wanted) { return QStringView(entry) < wanted; };",
            "    const auto* found = std::lower_bound(std::begin(kSecretKeys), std::end(kSecretKeys), key, less);",
            "    return found != std::end(kSecretKeys) && QStringView(*found) == key;",
        ]
    else:
        lines.append("    Q_UNUSED(key);")
        lines.append("    return false;")
    lines += ["}", ""]
    return "\n".join(lines)


def write(path, text):
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)


def display_path(path):
    """The definition's path from the repository root when it lies inside it."""
    absolute = os.path.abspath(path)
    parts = absolute.replace(os.sep, "/").split("/")
    if "records" in parts:
        index = len(parts) - 1 - parts[::-1].index("records")
        return "/".join(parts[index:])
    return os.path.basename(path)


def main(argv):
    parser = argparse.ArgumentParser(description="Generates the inventory record classes.")
    sub = parser.add_subparsers(dest="command", required=True)
    rec = sub.add_parser("records")
    rec.add_argument("--out", required=True)
    rec.add_argument("definition")
    sec = sub.add_parser("secrets")
    sec.add_argument("--out", required=True)
    sec.add_argument("definitions", nargs="+")
    lst = sub.add_parser("list")
    lst.add_argument("definition")
    args = parser.parse_args(argv)

    try:
        if args.command == "records":
            records = parse(args.definition)
            if not records:
                raise DefinitionError("%s: no record defined" % args.definition)
            name = display_path(args.definition)
            stem = os.path.splitext(os.path.basename(args.definition))[0]
            for record in records:
                write(os.path.join(args.out, "BVI%s.h" % record.name), header_text(record, name))
            write(os.path.join(args.out, "%sRecords.cpp" % stem), source_text(records, name))
        elif args.command == "secrets":
            records = []
            names = {}
            for path in sorted(args.definitions):
                for record in parse(path):
                    if record.name in names:
                        raise DefinitionError("%s:%d: record %s is already defined in %s"
                                              % (path, record.line, record.name, names[record.name]))
                    names[record.name] = path
                    records.append(record)
            check_references(records)
            sources = [os.path.basename(p) for p in sorted(args.definitions)]
            write(args.out, secrets_text(records, sources))
        else:
            for record in parse(args.definition):
                print(record.name)
    except DefinitionError as error:
        print("error: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
