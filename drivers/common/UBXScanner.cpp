#include "UBXScanner.h"

#include <cstring>

namespace {

// Copies n bytes in moves of a fixed size, which become plain loads and stores: for a frame
// of a few dozen bytes a call to the library's copy, or the compiler's string move, costs
// more than the copy itself. Eight bytes a move, then four, two, one: the parser reads the
// frame just after in eight-byte words from the class byte on, and a load that matches one
// store is served from it, where one that straddles two would wait for both to reach the
// cache.
inline void copyInEights(unsigned char* to, const unsigned char* from, size_t n) {
    if (n > 64) {
        // Long enough that the library's copy pays for its call.
        std::memcpy(to, from, n);
        return;
    }
    for (; n >= 8; n -= 8, to += 8, from += 8) {
        std::memcpy(to, from, 8);
    }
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

}  // namespace

UBXScanner::UBXScanner() : message{}, payload_length(0) {
    reset();
}

// The length of the frame whose first sync byte came just before rest, when the frame lies
// whole in the n bytes of rest and fits the buffer; else 0.
size_t UBXScanner::wholeFrameAfterSync(const unsigned char* rest, size_t n) {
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
void UBXScanner::takeWholeFrame(const unsigned char* rest, size_t length) {
    message[0] = kSyncChar1;
    message[1] = kSyncChar2;
    copyInEights(message + 2, rest + 1, length - 2);
    payload_length = static_cast<uint32_t>(length) - kFrameOverhead;
    position = static_cast<uint32_t>(length);
    message_length = position;
    state = kFrameComplete;
}

int UBXScanner::scan(const unsigned char* data, size_t n, size_t* consumed) {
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
