#include "UBXScanner.h"

namespace {

// A payload byte stored at this position leaves no room for the two checksum bytes.
constexpr uint32_t kPayloadLimit = UBXScanner::buffer_length - 2;

}  // namespace

UBXScanner::UBXScanner() : message{}, payload_length(0) {
    reset();
}

void UBXScanner::reset() {
    message_length = 0;
    position = 0;
    state = kSync1;
}

int UBXScanner::update(unsigned char data) {
    if (state == kFrameComplete) {
        // The frame waits for its owner to take it; nothing may overwrite it meanwhile.
        return state;
    }
    message[position++] = data;

    switch (state) {
        case kSync1:
            if (data == kSyncChar1) {
                state = kSync2;
            } else {
                reset();
            }
            break;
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
        case kPayload:
            if (position == payload_length + kHeaderLength) {
                state = kChecksumA;
            }
            // A frame this long would not fit; drop it and scan afresh.
            if (position >= kPayloadLimit) {
                reset();
            }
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
