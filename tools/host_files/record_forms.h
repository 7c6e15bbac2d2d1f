// The record files host_files knows (drop file, host configuration, caller
// log, conference file), each read through the table of fields its record
// header keeps, and the two conversions between a file's bytes and its text form. Every
// byte a named field does not explain travels as a `Bytes@offset=hex` line,
// so showing any file and building it again gives back the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_fields.h"
#include "tools/host_files/text_form.h"

namespace host_files {

// One field of the text form: a row of the record's table, or one entry of
// a table row (named with its number from 0).
struct NamedField {
    std::string name;
    FieldKind type;
    std::size_t offset;
    std::size_t size;               // bytes taken, length byte included; for open texts the room
    bool shownAsHex = false;        // numbers that read better in hexadecimal (I/O addresses)
    bool omittedWhenEmpty = false;  // entries of long tables that are mostly unused
};

struct RecordForm {
    std::string_view kind;   // the command-line word
    std::string_view title;  // for messages
    std::size_t recordSize;
    bool manyRecords;        // a file of records separated by `--` blocks
    std::vector<NamedField> fields;  // in offset order
};

// The forms by command-line word: dropfile, hostconfig, callerlog, conferences.
const RecordForm* FindRecordForm(std::string_view kind);
std::span<const RecordForm> AllRecordForms();

// Builds the file a text form describes. On a problem returns false with the
// line and reason in `error`; `file` is then not to be used.
bool BuildFile(const RecordForm& form, std::string_view text, std::vector<uint8_t>& file, FormError& error);

// The text form of a file's bytes, lines ending in LF.
std::string ShowFile(const RecordForm& form, std::span<const uint8_t> file);

// Names of the lines that are not fields.
inline constexpr std::string_view RAW_BYTES_PREFIX = "Bytes@";
inline constexpr std::string_view FILE_SIZE_NAME = "FileSize";
inline constexpr std::string_view PARTIAL_RECORD_NAME = "PartialRecord";

}  // namespace host_files
