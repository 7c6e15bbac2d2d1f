/*
 * Builds the Z-modem headers and subpacket trailers that go out, escapes the bytes that must not
 * travel as they are, and picks incoming headers out of the line one byte at a time. Outgoing
 * pieces share a ZdleEncoder, whose LastSent carries the last line byte from one call to the next,
 * so pieces have to be built in the order they are sent. Incoming bytes enter at FeedHeaderByte:
 * Hunt finds the lead-in, ReadHex or ReadBinary decodes the bytes, and FinishHeader checks the CRC
 * and returns the receiver to hunting.
 */
#include "transfer/zmodem_frames.h"

#include <array>
#include <cstring>

#include "comm/crc.h"

namespace {

constexpr uint8_t ESCAPE_XOR = 0x40;
constexpr uint8_t CONTROL_TEST = 0x60;
constexpr uint8_t LINE_FEED_HIGH = 0x8A;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr const char* HEX_DIGITS = "0123456789abcdef";
constexpr uint8_t HEADER_BYTES = 5;    // type and four data bytes

// The first three states belong to Hunt, which looks for the lead-in. The last three say which
// encoding the header uses, and with it the CRC size.
enum ReceiverState : uint8_t { HUNT = 0, AFTER_PAD = 1, AFTER_ZDLE = 2, BINARY16 = 3, BINARY32 = 4, HEX = 5 };

// How a byte goes on the line, by its value: as it is, always escaped, or
// (CR with or without the high bit) escaped only after "@".
enum ByteClass : uint8_t { PLAIN = 0, ESCAPED = 1, CR_AFTER_AT = 2 };
using ClassTable = std::array<uint8_t, 256>;

constexpr ClassTable BuildClasses(bool escapeAll) {
    ClassTable table{};
    for (unsigned b = 0; b < table.size(); ++b) {
        // These are 16, 17, 19 and 24, and the first three again with the high bit set.
        const bool always = b == 16 || b == 17 || b == 19 || b == 24 || b == 144 || b == 145 || b == 147;
        // The mask test matches 0 to 31 and 128 to 159. CR is among them, so with escapeAll it is
        // always escaped and the rule about "@" does not come into play.
        if (always || (escapeAll && (b & CONTROL_TEST) == 0))
            table[b] = ESCAPED;
        else if ((b & 0x7F) == CARRIAGE_RETURN)
            table[b] = CR_AFTER_AT;
    }
    return table;
}

constexpr ClassTable CLASSES = BuildClasses(false);
constexpr ClassTable CLASSES_ESCAPING_ALL = BuildClasses(true);

std::size_t PutEscaped(ZdleEncoder& encoder, uint8_t b, uint8_t* out) { return EscapeBytes(encoder, &b, 1, out); }

// Starts from 0 and leaves out the two closing zero bytes. Each caller feeds those itself, because
// a trailer has to add its end code first.
uint16_t Crc16Of(const uint8_t* data, std::size_t count) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) crc = UpdateCrc16(data[i], crc);
    return crc;
}

uint32_t Crc32Of(const uint8_t* data, std::size_t count, uint32_t crc = CRC32_INITIAL) {
    return UpdateCrc32Block(data, count, crc);
}

// The CRC bytes in line order: CRC-16 high byte first, CRC-32 low byte first.
std::size_t CrcBytes(uint32_t crc, bool crc32, uint8_t* out) {
    if (!crc32) {
        out[0] = static_cast<uint8_t>(crc >> 8);
        out[1] = static_cast<uint8_t>(crc);
        return 2;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (8 * i));
    return 4;
}

// A character outside the table, upper-case letters included, counts as 0; the header's CRC then
// decides whether the frame is accepted.
uint8_t HexValue(uint8_t digit) {
    for (uint8_t v = 0; v < 16; ++v)
        if (HEX_DIGITS[v] == digit) return v;
    return 0;
}

// CAN counting; true when the cancel sequence is complete.
bool CountCan(HeaderReceiver& r, uint8_t byte) {
    if (byte != CAN) {
        r.CanCount = 0;
        return false;
    }
    // The count stops at the limit, so further CANs keep reporting a cancel. Any other byte starts
    // the count again, and ResetHeaderReceiver leaves it alone, so a run can span a broken header.
    if (r.CanCount < CANCEL_CAN_LIMIT) ++r.CanCount;
    return r.CanCount >= CANCEL_CAN_LIMIT;
}

HeaderResult FinishHeader(HeaderReceiver& r) {
    bool good = false;
    if (r.State == BINARY32) {
        // Running the CRC over the data and its own inverted CRC leaves a fixed residue when
        // nothing was damaged, so the received value need not be taken apart.
        good = Crc32Of(r.Bytes, HEADER_BYTES + 4) == CRC32_RESIDUE;
    } else {
        // The received CRC is run through after the data, followed by the two zero bytes the
        // builders also use. An intact header ends at 0.
        uint16_t crc = Crc16Of(r.Bytes, HEADER_BYTES + 2);
        crc = UpdateCrc16(0, UpdateCrc16(0, crc));
        good = crc == 0;
    }
    // The reset comes after the CRC check, which needs State, and does not clear Bytes, so the
    // header can still be copied out below. On a bad CRC, Type and Data keep their earlier values.
    ResetHeaderReceiver(r);
    if (!good) return HeaderResult::BadCrc;
    r.Type = r.Bytes[0];
    for (int i = 0; i < 4; ++i) r.Data[i] = r.Bytes[1 + i];
    return HeaderResult::Complete;
}

// Nine bytes with CRC-32 and seven with CRC-16. Hex headers also count seven, since their digits
// are stored as joined pairs.
uint8_t HeaderLength(const HeaderReceiver& r) { return r.State == BINARY32 ? HEADER_BYTES + 4 : HEADER_BYTES + 2; }

HeaderResult StoreHeaderByte(HeaderReceiver& r, uint8_t value) {
    r.Bytes[r.Count++] = value;
    // Reaching the length always ends in FinishHeader, which sets Count back to 0, so the next
    // byte is never stored past the end of the header.
    return r.Count == HeaderLength(r) ? FinishHeader(r) : HeaderResult::Incomplete;
}

HeaderResult Hunt(HeaderReceiver& r, uint8_t byte) {
    // Dropping the high bit lets the lead-in be recognised whatever the parity. Flow control bytes
    // are then skipped without disturbing the state or the CAN count.
    byte &= 0x7F;
    if (byte == XON || byte == XOFF) return HeaderResult::Incomplete;
    if (CountCan(r, byte)) return HeaderResult::Cancelled;
    switch (r.State) {
        case HUNT:
            if (byte == ZPAD) r.State = AFTER_PAD;
            break;
        case AFTER_PAD:
            // Further pads stay in this state, so both the double pad of a hex header and the
            // single one of a binary header lead on to ZDLE.
            r.State = byte == ZPAD ? AFTER_PAD : byte == ZDLE ? AFTER_ZDLE : HUNT;
            break;
        default:
            r.State = byte == ZBIN ? BINARY16 : byte == ZBIN32 ? BINARY32 : byte == ZHEX ? HEX : HUNT;
            r.Count = 0;
            r.HexPending = false;
            r.ZdlePending = false;
            break;
    }
    return HeaderResult::Incomplete;
}

HeaderResult ReadHex(HeaderReceiver& r, uint8_t byte) {
    if (CountCan(r, byte)) return HeaderResult::Cancelled;
    const uint8_t digit = HexValue(byte);
    if (!r.HexPending) {
        // The first digit waits as the high half: "1" then "8" gives 0x10 and then 0x18.
        r.HexHigh = static_cast<uint8_t>(digit << 4);
        r.HexPending = true;
        return HeaderResult::Incomplete;
    }
    r.HexPending = false;
    return StoreHeaderByte(r, static_cast<uint8_t>(r.HexHigh | digit));
}

HeaderResult ReadBinary(HeaderReceiver& r, uint8_t byte) {
    // Z-modem sends these values escaped when they are data, so a bare one is flow control and is
    // dropped, even between ZDLE and the byte it escapes.
    if ((byte & 0x7F) == XON || (byte & 0x7F) == XOFF) return HeaderResult::Incomplete;
    // ZDLE and CAN are the same byte value, so each ZDLE counts here too. The escaped byte that
    // follows normally clears the count.
    if (CountCan(r, byte)) return HeaderResult::Cancelled;
    if (byte == ZDLE) {
        r.ZdlePending = true;
        return HeaderResult::Incomplete;
    }
    if (!r.ZdlePending) return StoreHeaderByte(r, byte);
    r.ZdlePending = false;
    switch (byte) {
        case ZRUB0: return StoreHeaderByte(r, 127);
        case ZRUB1: return StoreHeaderByte(r, 255);
        case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW:
            // A subpacket end inside a header: the frame is broken.
            ResetHeaderReceiver(r);
            return HeaderResult::Incomplete;
        // Undoes the sender's escape: 0x58 after ZDLE becomes 0x18.
        default: return StoreHeaderByte(r, static_cast<uint8_t>(byte ^ ESCAPE_XOR));
    }
}

// Sixteen bytes compared at once (the compiler's vector types, one SIMD
// register on the machines this runs on).
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// Whether none of the sixteen bytes at `data` needs a second look: the
// bytes escaped without EscapeAll and CR, with or without the high bit.
bool SixteenPlain(const uint8_t* data) {
    Bytes16 bytes;
    std::memcpy(&bytes, data, sizeof bytes);
    const Bytes16 low = bytes & 0x7F;
    // Each comparison yields 0xFF for a matching byte and 0 otherwise, so one match makes a half
    // nonzero. 152 is caught as well although it needs no escape; that merely sends the stretch
    // through EscapeEach, which copies it unchanged.
    const Bytes16 special = (low == 16) | (low == 17) | (low == 19) | (low == 24) | (low == CARRIAGE_RETURN);
    uint64_t halves[2];
    std::memcpy(halves, &special, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}


// Escapes bytes [from, to) of `data` one at a time.
uint8_t* EscapeEach(const ClassTable& classes, uint8_t lastSent, const uint8_t* data, std::size_t from,
                    std::size_t to, uint8_t* start, uint8_t* out) {
    for (std::size_t i = from; i < to; ++i) {
        const uint8_t b = data[i];
        const uint8_t kind = classes[b];
        if (kind == PLAIN) [[likely]] {
            *out++ = b;
            continue;
        }
        // Until this call has written something, the previous line byte comes from the encoder.
        // After "@" a CR goes out as ZDLE and 77 (13 with bit 6 flipped); after "A" it goes out as
        // it is.
        const uint8_t previous = out == start ? lastSent : out[-1];
        if (kind == CR_AFTER_AT && (previous & 0x7F) != '@') {
            *out++ = b;
            continue;
        }
        *out++ = ZDLE;
        *out++ = static_cast<uint8_t>(b ^ ESCAPE_XOR);
    }
    return out;
}

}  // namespace

// The last byte on the line is always the last one written, so only the
// first byte looks at the encoder's memory of it. Without EscapeAll most
// stretches of sixteen bytes need no escape and are copied as they are.
std::size_t EscapeBytes(ZdleEncoder& encoder, const uint8_t* data, std::size_t count, uint8_t* out) {
    // A byte can turn into two, so `out` needs room for twice `count`.
    const ClassTable& classes = encoder.EscapeAll ? CLASSES_ESCAPING_ALL : CLASSES;
    uint8_t* const start = out;
    std::size_t i = 0;
    if (!encoder.EscapeAll) {
        for (; i + 16 <= count; i += 16) {
            if (SixteenPlain(data + i)) {
                std::memcpy(out, data + i, 16);
                out += 16;
            } else {
                out = EscapeEach(classes, encoder.LastSent, data, i, i + 16, start, out);
            }
        }
    }
    // Handles the tail shorter than sixteen bytes, or the whole input with EscapeAll, where i is
    // still 0. Of 40 bytes the loop above takes 32 and this call 8.
    out = EscapeEach(classes, encoder.LastSent, data, i, count, start, out);
    // Empty input writes nothing and must leave the remembered byte alone.
    if (out != start) encoder.LastSent = out[-1];
    return static_cast<std::size_t>(out - start);
}

std::size_t BuildHexHeader(ZdleEncoder& encoder, uint8_t type, const uint8_t data[4], uint8_t* out) {
    uint8_t bytes[HEADER_BYTES + 2] = {type, data[0], data[1], data[2], data[3]};
    uint16_t crc = Crc16Of(bytes, HEADER_BYTES);
    crc = UpdateCrc16(0, UpdateCrc16(0, crc));
    CrcBytes(crc, false, bytes + HEADER_BYTES);
    std::size_t length = 0;
    out[length++] = ZPAD;
    out[length++] = ZPAD;
    out[length++] = ZDLE;
    out[length++] = ZHEX;
    for (uint8_t b : bytes) {
        out[length++] = static_cast<uint8_t>(HEX_DIGITS[b >> 4]);
        out[length++] = static_cast<uint8_t>(HEX_DIGITS[b & 15]);
    }
    out[length++] = CARRIAGE_RETURN;
    out[length++] = LINE_FEED_HIGH;
    // The header is 20 bytes long, or 21 with the closing XON, which ZFIN and ZACK go without.
    if (type != ZFIN && type != ZACK) out[length++] = XON;
    NoteUnescaped(encoder, out[length - 1]);
    return length;
}

std::size_t BuildBinaryHeader(ZdleEncoder& encoder, uint8_t type, const uint8_t data[4], bool crc32, uint8_t* out) {
    const uint8_t bytes[HEADER_BYTES] = {type, data[0], data[1], data[2], data[3]};
    uint8_t crc[4];
    std::size_t crcLength = 0;
    if (crc32) {
        // The CRC covers the plain bytes and is then escaped like them, so the receiver checks it
        // after removing the escapes. In the worst case the header takes 2 + 2 x 10 = 22 bytes.
        crcLength = CrcBytes(~Crc32Of(bytes, HEADER_BYTES), true, crc);
    } else {
        uint16_t crc16 = Crc16Of(bytes, HEADER_BYTES);
        crcLength = CrcBytes(UpdateCrc16(0, UpdateCrc16(0, crc16)), false, crc);
    }
    std::size_t length = 0;
    out[length++] = ZPAD;
    out[length++] = ZDLE;
    // The lead-in is written without escaping, so the encoder has to be told of it before the next
    // byte is judged.
    NoteUnescaped(encoder, ZDLE);
    length += PutEscaped(encoder, crc32 ? ZBIN32 : ZBIN, out + length);
    length += EscapeBytes(encoder, bytes, HEADER_BYTES, out + length);
    length += EscapeBytes(encoder, crc, crcLength, out + length);
    return length;
}

std::size_t BuildSubpacketTrailer(ZdleEncoder& encoder, const uint8_t* data, std::size_t count, uint8_t endCode,
                                  bool crc32, uint8_t* out) {
    uint8_t crc[4];
    std::size_t crcLength = 0;
    if (crc32) {
        // The end code is part of the CRC but the ZDLE before it is not. `data` is the subpacket
        // before escaping, and its escaped form must already have gone through the encoder.
        crcLength = CrcBytes(~UpdateCrc32(endCode, Crc32Of(data, count)), true, crc);
    } else {
        uint16_t crc16 = UpdateCrc16(endCode, Crc16Of(data, count));
        crcLength = CrcBytes(UpdateCrc16(0, UpdateCrc16(0, crc16)), false, crc);
    }
    std::size_t length = 0;
    out[length++] = ZDLE;
    out[length++] = endCode;
    NoteUnescaped(encoder, endCode);
    length += EscapeBytes(encoder, crc, crcLength, out + length);
    if (endCode == ZCRCW) {
        out[length++] = XON;
        NoteUnescaped(encoder, XON);
    }
    return length;
}

void PositionToHeader(uint32_t position, uint8_t data[4]) {
    // Low byte first: position 0x00012345 becomes 45 23 01 00.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(position >> (8 * i));
}

uint32_t HeaderToPosition(const uint8_t data[4]) {
    // Each byte is widened to 32 unsigned bits before its shift, so a top byte of 128 or more does
    // not run into a sign bit.
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

void ResetHeaderReceiver(HeaderReceiver& receiver) {
    receiver.State = HUNT;
    receiver.HexPending = false;
    receiver.ZdlePending = false;
    receiver.Count = 0;
}

// A finished or rejected header leaves the receiver hunting, so the caller can go on feeding
// bytes. The CR and line feed that close a hex header are then passed over, as neither is a pad.
HeaderResult FeedHeaderByte(HeaderReceiver& receiver, uint8_t byte) {
    switch (receiver.State) {
        case BINARY16:
        case BINARY32: return ReadBinary(receiver, byte);
        case HEX: return ReadHex(receiver, byte);
        default: return Hunt(receiver, byte);
    }
}
