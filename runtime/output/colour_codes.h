// Colour codes in printed texts: pipe codes (a bar and two decimal digits,
// |07) and @X codes (an at sign, X and two hex digits giving background and
// foreground like a PC attribute, @X1F). With AnsiMode each recognised code
// becomes an ANSI colour sequence, without it the code is removed; anything
// that is not a code passes through. Results are cut at 255 characters.
// Also the host's default colour texts and the filter that makes a stored
// text safe to print.
#pragma once

#include <cstdint>
#include <span>

#include "base/text.h"

struct HostConfig;

void ExpandPipeCodes(Text& text);
void ExpandAtCodes(Text& text);

// One row of the @X code table: the two characters after "@X" as written,
// and either a fixed sequence or the number (1..4) of a host colour.
struct AtColourRow {
    char code[3];
    const char* sequence;
    int hostColour;
};
std::span<const AtColourRow> AtColourTable();

// The complete sequence for one colour: AnsiForeground(attribute) + "m".
Text ColourSequence(uint8_t attribute);
// Host colours 1..4 as used when the host configuration was not read:
// the sequences for colours 7, 9, 15 and 1.
Text DefaultHostColour(int number);
void FillDefaultHostColours(HostConfig& host);

// The text without the bytes a terminal takes as commands: every byte below
// 32, DEL (127) and the single-byte CSI (155). Colour codes are printable
// and stay. For texts that other callers wrote (the caller log's fields).
Text StripControlCharacters(const Text& text);
