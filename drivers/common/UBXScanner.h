// Frames UBX messages out of a stream of single bytes. The receiver link hands over every byte
// it clocks in; the scanner keeps the bytes of one candidate frame in its buffer and reports
// after each byte how far the frame has come. Checksums, class, id and payload are the
// parser's business; the parser reads the frame in place, so the buffer is never copied.
// Where a whole buffer of the stream is at hand (a recording, a capture), scan() takes it at
// once and ends in exactly the state that update() byte by byte would reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class UBXScanner {
  public:
    // Room for one frame; the largest that can complete is 1023 bytes (payload 1015).
    static constexpr uint32_t buffer_length = 1024;

    // What the next byte is expected to be; update() returns these.
    enum State : int {
        kSync1 = 0,          // first sync byte
        kSync2 = 1,          // second sync byte
        kClass = 2,          // message class
        kId = 3,             // message id
        kLengthLow = 4,      // low byte of the payload length
        kLengthHigh = 5,     // high byte of the payload length
        kPayload = 6,        // a payload byte
        kChecksumA = 7,      // first checksum byte
        kChecksumB = 8,      // second checksum byte
        kFrameComplete = 9,  // nothing: a complete frame lies in the buffer
    };

    static constexpr unsigned char kSyncChar1 = 0xB5;
    static constexpr unsigned char kSyncChar2 = 0x62;
    // Sync, sync, class, id and two length bytes precede the payload.
    static constexpr uint32_t kHeaderLength = 6;
    // The header plus the two checksum bytes.
    static constexpr uint32_t kFrameOverhead = 8;
    // A payload byte stored at this position leaves no room for the two checksum bytes.
    static constexpr uint32_t kPayloadLimit = buffer_length - 2;
    // The longest payload whose frame completes: its last byte lands just before the limit.
    static constexpr uint32_t kLongestPayload = kPayloadLimit - kHeaderLength - 1;

    UBXScanner();

    // Message length and position 0, state 0. The buffer and the payload length stay.
    void reset();
    // Feeds one byte and returns the state after it; 9 means a complete frame. Defined here
    // so that the byte loop of a reader can inline it: it runs once per received byte.
    int update(unsigned char data);
    // Feeds bytes from data until one of them completes a frame (update() would return 9 for
    // it) or all n are taken; *consumed tells how many were taken. Returns the state after the
    // last byte taken, so 9 means a complete frame, which the owner takes and resets before
    // feeding the rest. Buffer, position, lengths and state end as update() would leave them,
    // whatever the stream's division into calls. A frame that lies whole in data is found and
    // copied in one move; idle bytes are skipped by a search for the sync byte. Defined here
    // for frames back to back, which a reader's loop takes without a call.
    int scan(const unsigned char* data, size_t n, size_t* consumed);

    unsigned char* getMessage() { return message; }
    // Payload length + 8 after a complete frame, else 0.
    uint32_t getMessageLength() const { return message_length; }
    uint32_t getPosition() const { return position; }

  private:
    // scan() for all but a whole frame at the start of data.
    int scanRest(const unsigned char* data, size_t n, size_t* consumed);
    static size_t wholeFrameAfterSync(const unsigned char* rest, size_t n);
    void takeWholeFrame(const unsigned char* rest, size_t length);
    static void copyInEights(unsigned char* to, const unsigned char* from, size_t n);

    unsigned char message[buffer_length];
    uint32_t message_length;
    uint32_t position;
    uint32_t payload_length;
    int state;
};

inline void UBXScanner::reset() {
    message_length = 0;
    position = 0;
    state = kSync1;
}

inline int UBXScanner::update(unsigned char data) {
    // Idle and junk bytes between frames are the bulk of a receiver's output. Outside a frame
    // the position is always 0, so such a byte is stored at index 0 and dropped again without
    // touching the position at all.
    if (state == kSync1) {
        message[0] = data;
        if (data == kSyncChar1) {
            position = 1;
            state = kSync2;
        }
        return state;
    }
    if (state == kFrameComplete) {
        // The frame waits for its owner to take it; nothing may overwrite it meanwhile.
        return state;
    }
    message[position++] = data;
    // Payload bytes are the bulk of a frame.
    if (state == kPayload) {
        if (position == payload_length + kHeaderLength) {
            state = kChecksumA;
        }
        // A frame this long would not fit; drop it and scan afresh.
        if (position >= kPayloadLimit) {
            reset();
        }
        return state;
    }

    switch (state) {
        case kSync2:
            if (data == kSyncChar2) {
                state = kClass;
            } else if (data == kSyncChar1) {
                // A repeated first sync byte may be the true start of a frame.
                message[0] = data;
                position = 1;
            } else {
                reset();
            }
            break;
        case kClass:
            state = kId;
            break;
        case kId:
            state = kLengthLow;
            break;
        case kLengthLow:
            payload_length = data;
            state = kLengthHigh;
            break;
        case kLengthHigh:
            payload_length += static_cast<uint32_t>(data) * 256u;
            state = payload_length == 0 ? kChecksumA : kPayload;
            break;
        case kChecksumA:
            state = kChecksumB;
            break;
        case kChecksumB:
            message_length = payload_length + kFrameOverhead;
            state = kFrameComplete;
            break;
        default:
            break;
    }
    return state;
}

inline int UBXScanner::scan(const unsigned char* data, size_t n, size_t* consumed) {
    if (state == kSync1 && n != 0 && data[0] == kSyncChar1) {
        const size_t length = wholeFrameAfterSync(data + 1, n - 1);
        if (length != 0) {
            takeWholeFrame(data + 1, length);
            *consumed = length;
            return state;
        }
    }
    return scanRest(data, n, consumed);
}

// The length of the frame whose first sync byte came just before rest, when the frame lies
// whole in the n bytes of rest and fits the buffer; else 0.
inline size_t UBXScanner::wholeFrameAfterSync(const unsigned char* rest, size_t n) {
    if (n < kFrameOverhead - 1 || rest[0] != kSyncChar2) {
        return 0;
    }
    const uint32_t payload = rest[3] | static_cast<uint32_t>(rest[4]) << 8;
    if (payload > kLongestPayload || n - (kFrameOverhead - 1) < payload) {
        return 0;
    }
    return payload + kFrameOverhead;
}

// update() would store the same bytes at the same places and end complete.
inline void UBXScanner::takeWholeFrame(const unsigned char* rest, size_t length) {
    message[0] = kSyncChar1;
    message[1] = kSyncChar2;
    copyInEights(message + 2, rest + 1, length - 2);
    payload_length = static_cast<uint32_t>(length) - kFrameOverhead;
    position = static_cast<uint32_t>(length);
    message_length = position;
    state = kFrameComplete;
}

// Copies n bytes in moves of a fixed size, which become plain loads and stores: for a frame
// of a few dozen bytes a call to the library's copy, or the string move a compiler makes of a
// copying loop, costs more than the copy itself. Eight bytes a move, then four, two, one: the
// parser reads the frame just after in eight-byte words from the class byte on, and a load
// that matches one store is served from it, where one that straddles two would wait for both
// to reach the cache.
inline void UBXScanner::copyInEights(unsigned char* to, const unsigned char* from, size_t n) {
    if (n > 64) {
        // Long enough that the library's copy pays for its call.
        std::memcpy(to, from, n);
        return;
    }
    const size_t words = n / 8;
    // Word by word from the last whole one down; no loop, so none to be turned into a call.
    switch (words) {
        case 8:
            std::memcpy(to + 56, from + 56, 8);
            [[fallthrough]];
        case 7:
            std::memcpy(to + 48, from + 48, 8);
            [[fallthrough]];
        case 6:
            std::memcpy(to + 40, from + 40, 8);
            [[fallthrough]];
        case 5:
            std::memcpy(to + 32, from + 32, 8);
            [[fallthrough]];
        case 4:
            std::memcpy(to + 24, from + 24, 8);
            [[fallthrough]];
        case 3:
            std::memcpy(to + 16, from + 16, 8);
            [[fallthrough]];
        case 2:
            std::memcpy(to + 8, from + 8, 8);
            [[fallthrough]];
        case 1:
            std::memcpy(to, from, 8);
            break;
        default:
            break;
    }
    to += 8 * words;
    from += 8 * words;
    if (n & 4) {
        std::memcpy(to, from, 4);
        to += 4;
        from += 4;
    }
    if (n & 2) {
        std::memcpy(to, from, 2);
        to += 2;
        from += 2;
    }
    if (n & 1) {
        *to = *from;
    }
}
