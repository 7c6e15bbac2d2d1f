#include "base/text.h"

#include <algorithm>
#include <cstring>

Text::Text(std::string_view chars) { Append(chars); }

char Text::At(std::size_t position) const {
    if (position < 1 || position > length_) return 0;
    return chars_[position - 1];
}

void Text::Append(char c) {
    if (length_ < kMaxLength) chars_[length_++] = c;
}

void Text::Append(std::string_view chars) {
    const std::size_t room = kMaxLength - length_;
    const std::size_t n = std::min(room, chars.size());
    std::memcpy(chars_.data() + length_, chars.data(), n);
    length_ = static_cast<uint8_t>(length_ + n);
}

void Text::Truncate(std::size_t length) {
    if (length < length_) length_ = static_cast<uint8_t>(length);
}

void Text::Delete(std::size_t position, std::size_t count) {
    if (position < 1 || position > length_ || count == 0) return;
    const std::size_t start = position - 1;
    const std::size_t n = std::min(count, length_ - start);
    std::memmove(chars_.data() + start, chars_.data() + start + n, length_ - start - n);
    length_ = static_cast<uint8_t>(length_ - n);
}

void Text::Insert(std::size_t position, std::string_view chars) {
    if (position < 1) position = 1;
    if (position > length_) {
        Append(chars);
        return;
    }
    Text result = Copy(1, position - 1);
    result.Append(chars);
    result.Append(View().substr(position - 1));
    *this = result;
}

Text Text::Copy(std::size_t position, std::size_t count) const {
    if (position < 1) position = 1;
    if (position > length_) return {};
    return Text(View().substr(position - 1, count));
}

std::size_t Text::Pos(std::string_view needle) const {
    if (needle.empty()) return 0;
    const std::size_t at = View().find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t Text::Pos(char c) const {
    const void* hit = std::memchr(chars_.data(), c, length_);
    return hit ? static_cast<const char*>(hit) - chars_.data() + 1 : 0;
}

Text operator+(Text left, const Text& right) { left.Append(right); return left; }
Text operator+(Text left, std::string_view right) { left.Append(right); return left; }
Text operator+(Text left, char right) { left.Append(right); return left; }
Text operator+(Text left, const char* right) { left.Append(std::string_view(right)); return left; }

Text DecimalText(long long value) { return Text(std::to_string(value)); }
