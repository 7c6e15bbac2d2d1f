// Typed fields of the host's records. A field knows where it sits, how wide
// it is and what it holds, so a word field can only be read as a word: the
// record types take a ByteField, WordField, LongField, TextField or
// OpenTextField where they read or write one, and a field of the wrong kind
// does not compile.
//
// Each record header also lists its fields once, by name, in a table of
// FieldTableRow values built from those same fields; the header checks the
// table against the record's size at compile time, and the host-file tool
// reads and writes records through it, so a field's offset, width and name
// are written down in one place only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/record_bytes.h"

// What a field holds, as a record's table names it.
enum class FieldKind {
    BYTE,       // 0..255
    WORD,       // 16-bit unsigned
    LONG,       // 32-bit signed
    TEXT,       // length byte and characters in a field of fixed capacity
    OPEN_TEXT,  // length byte and characters, taken as long as the length byte says
};

// A little-endian number of `Width` bytes.
template <typename Number, std::size_t Width, FieldKind Kind>
struct NumberField {
    using Value = Number;
    static constexpr FieldKind kind = Kind;
    static constexpr std::size_t size = Width;
    std::size_t offset;

    Value Get(ConstBytes record) const {
        if constexpr (Width == 1) return ReadByteAt(record, offset);
        else if constexpr (Width == 2) return ReadWordAt(record, offset);
        else return ReadLongAt(record, offset);
    }
    void Set(MutableBytes record, Value value) const {
        if constexpr (Width == 1) WriteByteAt(record, offset, value);
        else if constexpr (Width == 2) WriteWordAt(record, offset, value);
        else WriteLongAt(record, offset, value);
    }
};

using ByteField = NumberField<uint8_t, 1, FieldKind::BYTE>;
using WordField = NumberField<uint16_t, 2, FieldKind::WORD>;
using LongField = NumberField<int32_t, 4, FieldKind::LONG>;

// A text in a field of `size` bytes, its length byte included; a length byte
// beyond the capacity is read as the capacity.
struct TextField {
    using Value = Text;
    static constexpr FieldKind kind = FieldKind::TEXT;
    std::size_t offset;
    std::size_t size;

    Text Get(ConstBytes record) const { return ReadTextField(record, offset, size); }
    void Set(MutableBytes record, const Text& value) const { WriteTextField(record, offset, size, value); }
};

// A text the host takes as long as its length byte says, whatever follows
// it (bounded only by the record's end). `size` is its room up to the next
// field: what a writer may fill without touching that field.
struct OpenTextField {
    using Value = Text;
    static constexpr FieldKind kind = FieldKind::OPEN_TEXT;
    std::size_t offset;
    std::size_t size;

    Text Get(ConstBytes record) const { return ReadOpenText(record, offset); }
    void Set(MutableBytes record, const Text& value) const { WriteTextField(record, offset, size, value); }
};

// One line of a record's table of fields.
struct FieldTableRow {
    std::string_view name;    // the field's name in the readable text form
    FieldKind kind;
    std::size_t offset;
    std::size_t size;         // one entry's bytes, length byte included; an open text's room
    std::size_t count = 1;    // entries of a table of like fields, one after another
    bool shownAsHex = false;  // a number that reads better in hexadecimal (an I/O address)

    constexpr std::size_t End() const { return offset + size * count; }
};

template <typename Field>
constexpr FieldTableRow RowOf(std::string_view name, const Field& field) {
    return {name, Field::kind, field.offset, field.size};
}

// A number shown in hexadecimal.
template <typename Field>
constexpr FieldTableRow HexRowOf(std::string_view name, const Field& field) {
    FieldTableRow row = RowOf(name, field);
    row.shownAsHex = true;
    return row;
}

// `count` entries like `first`, each right after the one before; the text
// form numbers them from 0 after the name.
template <typename Field>
constexpr FieldTableRow TableRowOf(std::string_view name, const Field& first, std::size_t count) {
    FieldTableRow row = RowOf(name, first);
    row.count = count;
    return row;
}

// True when the rows stand in offset order, none reaches into the next, and
// the last ends inside a record of `recordSize` bytes.
template <std::size_t N>
constexpr bool FieldsFitRecord(const FieldTableRow (&rows)[N], std::size_t recordSize) {
    std::size_t next = 0;
    for (const FieldTableRow& row : rows) {
        if (row.offset < next || row.size == 0 || row.count == 0) return false;
        next = row.End();
    }
    return next <= recordSize;
}
