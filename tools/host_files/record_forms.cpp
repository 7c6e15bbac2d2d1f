#include "tools/host_files/record_forms.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <set>

#include "base/record_bytes.h"
#include "door/caller_log_record.h"
#include "runtime/session/conference_record.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"

namespace host_files {
namespace {

// Raw-byte lines: stretches of unexplained bytes closer than this are shown
// as one, and no line holds more than RAW_LINE_BYTES bytes.
constexpr std::size_t RAW_MERGE_GAP = 8;
constexpr std::size_t RAW_LINE_BYTES = 32;
// A FileSize beyond this is taken for a typing error rather than allocated.
constexpr int64_t LARGEST_FILE_SIZE = 16 * 1024 * 1024;

// The text form's fields from a record's table: a table row becomes one
// numbered field per entry, left out of the text form while empty.
template <std::size_t N>
std::vector<NamedField> NamedFields(const FieldTableRow (&rows)[N]) {
    std::vector<NamedField> fields;
    for (const FieldTableRow& row : rows) {
        const bool table = row.count > 1;
        for (std::size_t entry = 0; entry < row.count; ++entry) {
            std::string name(row.name);
            if (table) name += std::to_string(entry);
            fields.push_back({std::move(name), row.kind, row.offset + entry * row.size, row.size, row.shownAsHex, table});
        }
    }
    return fields;
}

const std::vector<RecordForm>& Forms() {
    static const std::vector<RecordForm> forms = {
        {"dropfile", "drop file", drop_file::RECORD_SIZE, false, NamedFields(drop_file::FIELDS)},
        {"hostconfig", "host configuration", host_config::RECORD_SIZE, false, NamedFields(host_config::FIELDS)},
        {"callerlog", "caller log", caller_log::RECORD_SIZE, true, NamedFields(caller_log::FIELDS)},
        {"conferences", "conference file", conference_file::RECORD_SIZE, true, NamedFields(conference_file::FIELDS)},
    };
    return forms;
}

// ---- numbers -------------------------------------------------------------

struct NumberRange {
    int64_t lowest;
    int64_t highest;
    uint64_t hexHighest;  // a 0x value is the field's bit pattern
};

NumberRange RangeOf(FieldKind type) {
    switch (type) {
        case FieldKind::BYTE: return {0, 0xFF, 0xFF};
        case FieldKind::WORD: return {0, 0xFFFF, 0xFFFF};
        default: return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0xFFFFFFFF};
    }
}

bool ParseNumber(std::string_view text, FieldKind type, int64_t& value) {
    const NumberRange range = RangeOf(type);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t bits = 0;
        const auto [end, failure] = std::from_chars(first + 2, last, bits, 16);
        if (failure != std::errc() || end != last || bits > range.hexHighest) return false;
        value = type == FieldKind::LONG ? static_cast<int32_t>(static_cast<uint32_t>(bits)) : static_cast<int64_t>(bits);
        return true;
    }
    if (text.empty() || (text[0] == '-' && type != FieldKind::LONG)) return false;
    const auto [end, failure] = std::from_chars(first, last, value, 10);
    return failure == std::errc() && end == last && value >= range.lowest && value <= range.highest;
}

void WriteNumber(std::span<uint8_t> record, const NamedField& field, int64_t value) {
    switch (field.type) {
        case FieldKind::BYTE: WriteByteAt(record, field.offset, static_cast<uint8_t>(value)); break;
        case FieldKind::WORD: WriteWordAt(record, field.offset, static_cast<uint16_t>(value)); break;
        default: WriteLongAt(record, field.offset, static_cast<int32_t>(value)); break;
    }
}

std::string ShowNumber(std::span<const uint8_t> record, const NamedField& field) {
    switch (field.type) {
        case FieldKind::BYTE: return std::to_string(ReadByteAt(record, field.offset));
        case FieldKind::WORD: {
            const uint16_t word = ReadWordAt(record, field.offset);
            if (!field.shownAsHex) return std::to_string(word);
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%04X", word);
            return hex;
        }
        default: return std::to_string(ReadLongAt(record, field.offset));
    }
}

std::string RangeText(FieldKind type) {
    const NumberRange range = RangeOf(type);
    return std::to_string(range.lowest) + " to " + std::to_string(range.highest);
}

// ---- texts ---------------------------------------------------------------

bool IsText(const NamedField& field) {
    return field.type == FieldKind::TEXT || field.type == FieldKind::OPEN_TEXT;
}

std::size_t TextCapacity(const NamedField& field) {
    return std::min(field.size - 1, Text::kMaxLength);
}

// ---- building ------------------------------------------------------------

struct RawStretch {
    int line;
    std::size_t offset;
    std::vector<uint8_t> bytes;
};

bool Fail(FormError& error, int line, std::string message) {
    error = {line, std::move(message)};
    return false;
}

const NamedField* FindField(const RecordForm& form, std::string_view name) {
    for (const NamedField& field : form.fields)
        if (field.name == name) return &field;
    return nullptr;
}

bool WriteField(const NamedField& field, const FormLine& line, std::span<uint8_t> record, FormError& error) {
    if (!IsText(field)) {
        int64_t value = 0;
        if (!ParseNumber(line.value, field.type, value))
            return Fail(error, line.number,
                        "bad number '" + line.value + "' for " + field.name + " (" + RangeText(field.type) + ")");
        WriteNumber(record, field, value);
        return true;
    }
    std::string bytes, problem;
    if (!ReadCp437(line.value, bytes, problem)) return Fail(error, line.number, field.name + ": " + problem);
    if (bytes.size() > TextCapacity(field))
        return Fail(error, line.number,
                    field.name + " is " + std::to_string(bytes.size()) + " characters long; the field holds at most " +
                        std::to_string(TextCapacity(field)));
    WriteTextField(record, field.offset, TextCapacity(field) + 1, Text(bytes));
    return true;
}

bool ReadRawLine(const FormLine& line, std::vector<RawStretch>& raws, FormError& error) {
    const std::string_view offsetText = std::string_view(line.name).substr(RAW_BYTES_PREFIX.size());
    std::size_t offset = 0;
    const auto [end, failure] = std::from_chars(offsetText.data(), offsetText.data() + offsetText.size(), offset);
    if (offsetText.empty() || failure != std::errc() || end != offsetText.data() + offsetText.size())
        return Fail(error, line.number, "bad offset in '" + line.name + "'");
    RawStretch raw{line.number, offset, {}};
    std::string problem;
    if (!AppendHexBytes(line.value, raw.bytes, problem)) return Fail(error, line.number, line.name + ": " + problem);
    raws.push_back(std::move(raw));
    return true;
}

bool ApplyRaws(const std::vector<RawStretch>& raws, std::span<uint8_t> record, FormError& error) {
    for (const RawStretch& raw : raws) {
        if (raw.offset > record.size() || raw.bytes.size() > record.size() - raw.offset)
            return Fail(error, raw.line,
                        std::string(RAW_BYTES_PREFIX) + std::to_string(raw.offset) + ": " +
                            std::to_string(raw.bytes.size()) + " bytes run past the end (" +
                            std::to_string(record.size()) + " bytes)");
        std::copy(raw.bytes.begin(), raw.bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(raw.offset));
    }
    return true;
}

bool IsRawLine(const FormLine& line) {
    return line.name.starts_with(RAW_BYTES_PREFIX);
}

// Fills `record` (zeros, already sized) from one block: named fields in the
// order written, then the raw stretches, so a raw stretch wins where the two
// overlap. Each field may be given once.
bool FillRecord(const RecordForm& form, const FormBlock& block, std::span<uint8_t> record, FormError& error) {
    std::vector<RawStretch> raws;
    std::set<std::string> seen;
    for (const FormLine& line : block.lines) {
        if (IsRawLine(line)) {
            if (!ReadRawLine(line, raws, error)) return false;
            continue;
        }
        if (!form.manyRecords && line.name == FILE_SIZE_NAME) continue;  // read before the record was sized
        if (line.name == PARTIAL_RECORD_NAME)
            return Fail(error, line.number, "PartialRecord must stand alone in the last block");
        const NamedField* field = FindField(form, line.name);
        if (!field) return Fail(error, line.number, "unknown field '" + line.name + "' in a " + std::string(form.title));
        if (!seen.insert(line.name).second) return Fail(error, line.number, line.name + " is given twice");
        if (!WriteField(*field, line, record, error)) return false;
    }
    return ApplyRaws(raws, record, error);
}

// The FileSize line of a single-record form; the record size when absent.
bool ReadFileSize(const RecordForm& form, const FormBlock& block, std::size_t& size, FormError& error) {
    size = form.recordSize;
    bool given = false;
    for (const FormLine& line : block.lines) {
        if (line.name != FILE_SIZE_NAME) continue;
        if (given) return Fail(error, line.number, "FileSize is given twice");
        int64_t value = 0;
        if (!ParseNumber(line.value, FieldKind::LONG, value) || value < 0 || value > LARGEST_FILE_SIZE)
            return Fail(error, line.number,
                        "bad number '" + line.value + "' for FileSize (0 to " + std::to_string(LARGEST_FILE_SIZE) + ")");
        size = static_cast<std::size_t>(value);
        given = true;
    }
    return true;
}

bool BuildSingleRecordFile(const RecordForm& form, const std::vector<FormBlock>& blocks, std::vector<uint8_t>& file,
                           FormError& error) {
    if (blocks.size() > 1)
        return Fail(error, blocks[1].firstLine, "a " + std::string(form.title) + " holds one record; remove the '--'");
    const FormBlock none;
    const FormBlock& block = blocks.empty() ? none : blocks[0];
    std::size_t fileSize = 0;
    if (!ReadFileSize(form, block, fileSize, error)) return false;
    // Fields and raw bytes may reach up to the record's end or the file's,
    // whichever is later; a shorter file then keeps its first FileSize bytes.
    file.assign(std::max(fileSize, form.recordSize), 0);
    if (!FillRecord(form, block, file, error)) return false;
    file.resize(fileSize);
    return true;
}

bool IsPartialRecordBlock(const FormBlock& block) {
    return std::any_of(block.lines.begin(), block.lines.end(),
                       [](const FormLine& line) { return line.name == PARTIAL_RECORD_NAME; });
}

// The trailing part-record: PartialRecord lines only, shorter than a record.
bool AppendPartialRecord(const RecordForm& form, const FormBlock& block, std::vector<uint8_t>& file,
                         FormError& error) {
    std::vector<uint8_t> tail;
    for (const FormLine& line : block.lines) {
        if (line.name != PARTIAL_RECORD_NAME)
            return Fail(error, line.number, "PartialRecord must stand alone in the last block");
        std::string problem;
        if (!AppendHexBytes(line.value, tail, problem)) return Fail(error, line.number, "PartialRecord: " + problem);
    }
    if (tail.size() >= form.recordSize)
        return Fail(error, block.firstLine, "PartialRecord holds a whole record or more");
    file.insert(file.end(), tail.begin(), tail.end());
    return true;
}

bool BuildManyRecordFile(const RecordForm& form, const std::vector<FormBlock>& blocks, std::vector<uint8_t>& file,
                         FormError& error) {
    file.clear();
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const FormBlock& block = blocks[index];
        if (IsPartialRecordBlock(block)) {
            if (index + 1 != blocks.size())
                return Fail(error, block.firstLine, "PartialRecord must stand alone in the last block");
            if (!AppendPartialRecord(form, block, file, error)) return false;
            continue;
        }
        std::vector<uint8_t> record(form.recordSize, 0);
        if (!FillRecord(form, block, record, error)) return false;
        file.insert(file.end(), record.begin(), record.end());
    }
    return true;
}

// ---- showing -------------------------------------------------------------

struct ShownLine {
    std::size_t offset;
    std::string text;
};

// What a record's named lines already say: the bytes they write (`rebuilt`)
// and which bytes those are (`said`).
struct Rebuilt {
    std::vector<uint8_t> bytes;
    std::vector<bool> said;

    void Take(std::span<const uint8_t> record, std::size_t offset, std::size_t count) {
        for (std::size_t i = offset; i < offset + count; ++i) {
            bytes[i] = record[i];
            said[i] = true;
        }
    }
};

// The named field's line, or none when its bytes cannot be said by it (a
// length byte beyond the field's capacity) or the entry is omitted when empty.
bool ShowField(const NamedField& field, std::span<const uint8_t> record, Rebuilt& rebuilt, std::string& line) {
    if (!IsText(field)) {
        rebuilt.Take(record, field.offset, field.size);
        line = field.name + "=" + ShowNumber(record, field);
        return true;
    }
    const uint8_t length = record[field.offset];
    if (length > TextCapacity(field)) return false;
    if (length == 0 && field.omittedWhenEmpty) return false;
    rebuilt.Take(record, field.offset, std::size_t{length} + 1);
    const auto* chars = reinterpret_cast<const char*>(record.data() + field.offset + 1);
    line = field.name + "=" + ShowCp437(std::string_view(chars, length));
    return true;
}

// Raw lines for every stretch where `record` and what the named lines say
// differ. Stretches a few unsaid bytes apart are joined, never across a
// named field, so each raw line sits between the fields around it.
void ShowRawStretches(std::span<const uint8_t> record, const Rebuilt& rebuilt, std::vector<ShownLine>& lines) {
    auto differs = [&](std::size_t at) { return record[at] != rebuilt.bytes[at]; };
    std::size_t at = 0;
    while (at < record.size()) {
        if (!differs(at)) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        std::size_t end = at + 1;
        for (std::size_t probe = end; probe < record.size() && probe < end + RAW_MERGE_GAP && !rebuilt.said[probe];
             ++probe)
            if (differs(probe)) end = probe + 1;
        for (std::size_t piece = start; piece < end; piece += RAW_LINE_BYTES) {
            const std::size_t count = std::min(RAW_LINE_BYTES, end - piece);
            lines.push_back({piece, std::string(RAW_BYTES_PREFIX) + std::to_string(piece) + "=" +
                                        HexOf(record.subspan(piece, count))});
        }
        at = end;
    }
}

// The lines of one record (`record` may run past the record size, as a long
// single-record file does), in offset order.
std::vector<std::string> ShowRecord(const RecordForm& form, std::span<const uint8_t> record) {
    Rebuilt rebuilt{std::vector<uint8_t>(record.size(), 0), std::vector<bool>(record.size(), false)};
    std::vector<ShownLine> lines;
    for (const NamedField& field : form.fields) {
        std::string line;
        if (ShowField(field, record, rebuilt, line)) lines.push_back({field.offset, std::move(line)});
    }
    ShowRawStretches(record, rebuilt, lines);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ShownLine& a, const ShownLine& b) { return a.offset < b.offset; });
    std::vector<std::string> texts;
    for (ShownLine& line : lines) texts.push_back(std::move(line.text));
    return texts;
}

void AppendLines(std::string& out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out += line + "\n";
}

std::string ShowSingleRecordFile(const RecordForm& form, std::span<const uint8_t> file) {
    std::string out;
    if (file.size() != form.recordSize) out += std::string(FILE_SIZE_NAME) + "=" + std::to_string(file.size()) + "\n";
    std::vector<uint8_t> record(file.begin(), file.end());
    record.resize(std::max(file.size(), form.recordSize), 0);
    AppendLines(out, ShowRecord(form, record));
    return out;
}

std::string ShowManyRecordFile(const RecordForm& form, std::span<const uint8_t> file) {
    std::string out;
    const std::size_t whole = file.size() / form.recordSize;
    for (std::size_t index = 0; index < whole; ++index) {
        if (index > 0) out += std::string(BLOCK_SEPARATOR) + "\n";
        AppendLines(out, ShowRecord(form, file.subspan(index * form.recordSize, form.recordSize)));
    }
    const std::span<const uint8_t> tail = file.subspan(whole * form.recordSize);
    if (tail.empty()) return out;
    if (whole > 0) out += std::string(BLOCK_SEPARATOR) + "\n";
    for (std::size_t piece = 0; piece < tail.size(); piece += RAW_LINE_BYTES)
        out += std::string(PARTIAL_RECORD_NAME) + "=" +
               HexOf(tail.subspan(piece, std::min(RAW_LINE_BYTES, tail.size() - piece))) + "\n";
    return out;
}

}  // namespace

const RecordForm* FindRecordForm(std::string_view kind) {
    for (const RecordForm& form : Forms())
        if (form.kind == kind) return &form;
    return nullptr;
}

std::span<const RecordForm> AllRecordForms() {
    return Forms();
}

bool BuildFile(const RecordForm& form, std::string_view text, std::vector<uint8_t>& file, FormError& error) {
    std::vector<FormBlock> blocks;
    if (!SplitTextForm(text, blocks, error)) return false;
    return form.manyRecords ? BuildManyRecordFile(form, blocks, file, error)
                            : BuildSingleRecordFile(form, blocks, file, error);
}

std::string ShowFile(const RecordForm& form, std::span<const uint8_t> file) {
    return form.manyRecords ? ShowManyRecordFile(form, file) : ShowSingleRecordFile(form, file);
}

}  // namespace host_files
