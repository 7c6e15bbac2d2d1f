// Text: the length-prefixed CP437 string of at most 255 characters that the
// whole system passes around. Every operation that would make a text longer
// than 255 characters keeps the first 255 and silently drops the rest.
// Positions are counted from 1, as the record and expansion rules count them.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Text {
public:
    static constexpr std::size_t kMaxLength = 255;

    constexpr Text() = default;
    Text(std::string_view chars);                     // cut at 255
    Text(const char* chars) : Text(std::string_view(chars)) {}

    std::size_t Length() const { return length_; }
    bool Empty() const { return length_ == 0; }
    const char* Data() const { return chars_.data(); }
    std::string_view View() const { return {chars_.data(), length_}; }
    std::string Str() const { return std::string(View()); }

    // 1-based character access; a position outside 1..Length() gives 0.
    char At(std::size_t position) const;
    uint8_t ByteAt(std::size_t position) const { return static_cast<uint8_t>(At(position)); }

    void Clear() { length_ = 0; }
    void Append(char c);
    void Append(std::string_view chars);
    void Append(const Text& other) { Append(other.View()); }
    void Append(const char* chars) { Append(std::string_view(chars)); }
    Text& operator+=(char c) { Append(c); return *this; }
    Text& operator+=(std::string_view chars) { Append(chars); return *this; }
    Text& operator+=(const Text& other) { Append(other.View()); return *this; }
    Text& operator+=(const char* chars) { Append(std::string_view(chars)); return *this; }

    // Keeps the first `length` characters (no effect when already shorter).
    void Truncate(std::size_t length);
    // Removes `count` characters starting at 1-based `position`.
    void Delete(std::size_t position, std::size_t count);
    // Inserts before 1-based `position` (past the end: appends); cut at 255.
    void Insert(std::size_t position, std::string_view chars);
    // The substring of `count` characters from 1-based `position`, clipped.
    Text Copy(std::size_t position, std::size_t count) const;
    // 1-based position of the first occurrence of `needle`, 0 when absent.
    std::size_t Pos(std::string_view needle) const;
    std::size_t Pos(char c) const;

    bool operator==(const Text& other) const { return View() == other.View(); }
    bool operator==(std::string_view other) const { return View() == other; }
    bool operator==(const char* other) const { return View() == std::string_view(other); }

private:
    uint8_t length_ = 0;
    std::array<char, kMaxLength> chars_{};
};

Text operator+(Text left, const Text& right);
Text operator+(Text left, std::string_view right);
Text operator+(Text left, char right);
Text operator+(Text left, const char* right);

// Decimal text of a number, no leading zeros or blanks.
Text DecimalText(long long value);
