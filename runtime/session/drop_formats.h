// The text drop file formats the door reads, one row each. A new format is
// one module holding its DropFormat (see door32_sys) and one row here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/session/drop_format.h"

std::span<const DropFormat* const> DropFormats();
// By its --drop-format word; none when no format has it.
const DropFormat* FindDropFormat(std::string_view name);
// By the file's name (the last component of `path`, any case); none when no
// pattern matches.
const DropFormat* DropFormatOfFile(std::string_view path);
// "door32|doorsys|dorinfo", for usage texts and messages.
std::string DropFormatNames();
