// Frames UBX messages out of a stream of single bytes. The receiver link hands over every byte
// it clocks in; the scanner keeps the bytes of one candidate frame in its buffer and reports
// after each byte how far the frame has come. Checksums, class, id and payload are the
// parser's business; the parser reads the frame in place, so the buffer is never copied.
// Where a whole buffer of the stream is at hand (a recording, a capture), scan() takes it at
// once and ends in exactly the state that update() byte by byte would reach.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // copied in one move; idle bytes are skipped by a search for the sync byte.
    int scan(const unsigned char* data, size_t n, size_t* consumed);

    unsigned char* getMessage() { return message; }
    // Payload length + 8 after a complete frame, else 0.
    uint32_t getMessageLength() const { return message_length; }
    uint32_t getPosition() const { return position; }

  private:
    static size_t wholeFrameAfterSync(const unsigned char* rest, size_t n);
    void takeWholeFrame(const unsigned char* rest, size_t length);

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
