// Z-modem framing: the header types and special characters, the ZDLE
// escaping of everything binary a sender puts on the line, the hex and
// binary headers and the data subpacket trailer with their CRCs, and the
// header receiver that reads what the receiving side answers.
//
// Everything here works on byte buffers and one small state record each, so
// the sender queues whole frames at once and the receiver can be fed any
// byte stream (the fuzz target does).
#pragma once

#include <cstddef>
#include <cstdint>

// Header types.
inline constexpr uint8_t ZRQINIT = 0;
inline constexpr uint8_t ZRINIT = 1;
inline constexpr uint8_t ZACK = 3;
inline constexpr uint8_t ZFILE = 4;
inline constexpr uint8_t ZSKIP = 5;
inline constexpr uint8_t ZNAK = 6;
inline constexpr uint8_t ZABORT = 7;
inline constexpr uint8_t ZFIN = 8;
inline constexpr uint8_t ZRPOS = 9;
inline constexpr uint8_t ZDATA = 10;
inline constexpr uint8_t ZEOF = 11;
inline constexpr uint8_t ZCRC = 13;
inline constexpr uint8_t ZCHALLENGE = 14;
inline constexpr uint8_t ZFERR = 16;
inline constexpr uint8_t ZCOMMAND = 18;

// Special characters.
inline constexpr uint8_t ZPAD = '*';
inline constexpr uint8_t ZDLE = 24;
inline constexpr uint8_t CAN = 24;
inline constexpr uint8_t ZHEX = 'B';
inline constexpr uint8_t ZBIN = 'A';
inline constexpr uint8_t ZBIN32 = 'C';
inline constexpr uint8_t XON = 17;
inline constexpr uint8_t XOFF = 19;
inline constexpr uint8_t ZCRCE = 'h';
inline constexpr uint8_t ZCRCG = 'i';
inline constexpr uint8_t ZCRCQ = 'j';
inline constexpr uint8_t ZCRCW = 'k';
inline constexpr uint8_t ZRUB0 = 'l';
inline constexpr uint8_t ZRUB1 = 'm';

// ZRINIT flags in ZF0 (the fourth data byte).
inline constexpr uint8_t RECEIVER_CAN_CRC32 = 0x20;
inline constexpr uint8_t RECEIVER_ESCAPE_CONTROLS = 0x40;

inline constexpr int CANCEL_CAN_LIMIT = 5;   // CANs in a row that cancel

// Largest frames the builders make: a hex header is 4 + 14 + 3 bytes, a
// binary header at most 3 + 2 * 9, a subpacket trailer at most 2 + 2 * 4 + 1.
inline constexpr std::size_t HEX_HEADER_MAX = 21;
inline constexpr std::size_t BINARY_HEADER_MAX = 21;
inline constexpr std::size_t TRAILER_MAX = 11;

// The escaping of one direction of the line: it remembers the last byte put
// on the line, since a CR is escaped only after "@".
struct ZdleEncoder {
    bool EscapeAll = false;
    uint8_t LastSent = 0;
};

// Escapes `count` bytes into `out` (room for 2 * count); returns the length.
std::size_t EscapeBytes(ZdleEncoder& encoder, const uint8_t* data, std::size_t count, uint8_t* out);
// Records a byte put on the line unescaped (frame marks and end codes).
inline void NoteUnescaped(ZdleEncoder& encoder, uint8_t byte) { encoder.LastSent = byte; }

// "**" ZDLE "B", type, data and CRC-16 as lower-case hex, CR, LF | 80h, and
// XON except after ZFIN and ZACK. Returns the length.
std::size_t BuildHexHeader(ZdleEncoder& encoder, uint8_t type, const uint8_t data[4], uint8_t* out);
// "*" ZDLE, then escaped "C" or "A", type, data and CRC-32 or CRC-16.
std::size_t BuildBinaryHeader(ZdleEncoder& encoder, uint8_t type, const uint8_t data[4], bool crc32, uint8_t* out);
// ZDLE, the end code, the escaped CRC of `data` and the end code, and XON
// after ZCRCW.
std::size_t BuildSubpacketTrailer(ZdleEncoder& encoder, const uint8_t* data, std::size_t count, uint8_t endCode,
                                  bool crc32, uint8_t* out);

// A 32-bit position as header data (P0 least significant) and back.
void PositionToHeader(uint32_t position, uint8_t data[4]);
uint32_t HeaderToPosition(const uint8_t data[4]);

// ---- Header receiver -----------------------------------------------------------------------

enum class HeaderResult : uint8_t {
    Incomplete,   // more bytes wanted
    Complete,     // Type and Data hold a header with a good CRC
    BadCrc,       // a whole header arrived with a bad CRC; hunting starts again
    Cancelled,    // the receiver's cancel sequence (five CAN in a row)
};

struct HeaderReceiver {
    uint8_t State = 0;        // 0 hunt "*", 1 after "*", 2 after ZDLE, 3 binary 16, 4 binary 32, 5 hex
    bool HexPending = false;  // first digit of a hex pair read
    uint8_t HexHigh = 0;
    bool ZdlePending = false; // ZDLE read, partner pending
    uint8_t Count = 0;        // header bytes read (type, data, CRC)
    uint8_t CanCount = 0;
    uint8_t Bytes[9] = {};    // type, four data bytes, up to four CRC bytes
    uint8_t Type = 0;
    uint8_t Data[4] = {};
};

// Back to hunting for the start of a header (the CAN count is kept).
void ResetHeaderReceiver(HeaderReceiver& receiver);
// Takes one byte from the line.
HeaderResult FeedHeaderByte(HeaderReceiver& receiver, uint8_t byte);
