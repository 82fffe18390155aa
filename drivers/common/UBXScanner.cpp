#include "UBXScanner.h"

#include <cstring>

UBXScanner::UBXScanner() : message{}, payload_length(0) {
    reset();
}

int UBXScanner::scanRest(const unsigned char* data, size_t n, size_t* consumed) {
    size_t i = 0;
    while (i < n) {
        if (state == kSync1) {
            // update() stores each byte at index 0 and drops it unless it is the first sync
            // byte; only the last stored one stays. Frames back to back need no search.
            const void* sync =
                data[i] == kSyncChar1 ? data + i : std::memchr(data + i, kSyncChar1, n - i);
            if (sync == nullptr) {
                message[0] = data[n - 1];
                i = n;
                break;
            }
            i = static_cast<size_t>(static_cast<const unsigned char*>(sync) - data) + 1;
            const size_t length = wholeFrameAfterSync(data + i, n - i);
            if (length != 0) {
                takeWholeFrame(data + i, length);
                i += length - 1;
                break;
            }
            message[0] = kSyncChar1;
            position = 1;
            state = kSync2;
            continue;
        }
        if (state == kSync2) {
            // The first sync byte ended the previous call; the rest of the frame may lie whole
            // in this one.
            const size_t length = wholeFrameAfterSync(data + i, n - i);
            if (length != 0) {
                takeWholeFrame(data + i, length);
                i += length - 1;
                break;
            }
        }
        if (state == kPayload) {
            // As many payload bytes as the input holds, up to the end of the payload and up to
            // the limit of the buffer, where update() would end the payload or drop the frame.
            size_t take = n - i;
            const uint32_t toEnd = payload_length + kHeaderLength - position;
            const uint32_t toLimit = kPayloadLimit - position;
            take = take < toEnd ? take : toEnd;
            take = take < toLimit ? take : toLimit;
            std::memcpy(message + position, data + i, take);
            position += static_cast<uint32_t>(take);
            i += take;
            if (position == payload_length + kHeaderLength) {
                state = kChecksumA;
            }
            if (position >= kPayloadLimit) {
                reset();
            }
            continue;
        }
        if (update(data[i++]) == kFrameComplete) {
            break;
        }
    }
    *consumed = i;
    return state;
}
