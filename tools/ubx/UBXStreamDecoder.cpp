#include "UBXStreamDecoder.h"

#include <algorithm>
#include <cstring>

UBXStreamDecoder::UBXStreamDecoder(UBXReport& report, size_t blockSize)
    : out(report), parser(&scanner), outside(report), block(blockSize), window(kKept + blockSize) {}

unsigned char* UBXStreamDecoder::nextBlock() {
    // Only what is not yet accounted for is needed again: a held frame, or a failed one
    // with the frame being tried after it, never more than kKept bytes.
    const size_t keep = static_cast<size_t>(end - accounted);
    std::memmove(window.data(), at(accounted), keep);
    base = accounted;
    return window.data() + keep;
}

void UBXStreamDecoder::decode(size_t n) {
    end += n;
    run(false);
}

void UBXStreamDecoder::finish() {
    run(true);
    // What the scanner still holds is a frame the input cut short, once its header is there.
    const uint64_t held = scanner.getPosition();
    if (held >= UBXScanner::kHeaderLength) {
        passOutside(end - held);
        out.cutShort(UBXFrameHeader::at(end - held, at(end - held)), held, true);
        accounted = end;
    }
    passOutside(end);
    outside.endGap();
}

void UBXStreamDecoder::run(bool atEnd) {
    for (;;) {
        uint64_t limit = end;
        if (suspect.active) {
            limit = std::min(limit, suspect.sync + kLongestFrame);
        }
        if (fed < limit) {
            size_t used = 0;
            const int state = scanner.scan(at(fed), static_cast<size_t>(limit - fed), &used);
            fed += used;
            if (state == UBXScanner::kFrameComplete) {
                onFrame();
                continue;
            }
        }
        if (suspect.active) {
            // No sound frame began at the sync within the longest frame's reach, or none
            // can now.
            if (fed == limit && (limit < end || atEnd)) {
                tryNextSync();
                continue;
            }
            return;
        }
        // Bytes before the frame the scanner holds are outside every frame.
        passOutside(fed - scanner.getPosition());
        return;
    }
}

void UBXStreamDecoder::onFrame() {
    const uint32_t length = scanner.getMessageLength();
    const uint64_t start = fed - length;
    const bool sound = parser.checkMessage() == 1;
    if (suspect.active) {
        if (start == suspect.sync && sound) {
            out.cutShort(UBXFrameHeader::at(suspect.start, at(suspect.start)),
                         suspect.sync - suspect.start, false);
            suspect.active = false;
            accounted = start;
        } else {
            tryNextSync();
            return;
        }
    }
    passOutside(start);
    outside.endGap();
    if (!sound) {
        suspect = Suspect{true, start, fed, start};
        tryNextSync();
        return;
    }
    reportSound(UBXFrameHeader::at(start, scanner.getMessage()));
    accounted = fed;
    scanner.reset();
}

void UBXStreamDecoder::tryNextSync() {
    scanner.reset();
    // A sync pair whose second byte lies inside the failed frame.
    for (uint64_t i = suspect.sync + 1; i + 1 < suspect.end; ++i) {
        if (*at(i) == UBXScanner::kSyncChar1 && *at(i + 1) == UBXScanner::kSyncChar2) {
            suspect.sync = i;
            fed = i;
            return;
        }
    }
    // None begins a sound frame: the frame stands as it came, checksum failed.
    suspect.active = false;
    out.frame(UBXFrameHeader::at(suspect.start, at(suspect.start)), false, 0, values);
    accounted = suspect.end;
    fed = suspect.end;
}

void UBXStreamDecoder::reportSound(const UBXFrameHeader& h) {
    const uint16_t key = parser.decodeMessage(values);
    out.frame(h, true, key, values);
}

void UBXStreamDecoder::passOutside(uint64_t upTo) {
    if (upTo > accounted) {
        outside.take(accounted, at(accounted), static_cast<size_t>(upTo - accounted));
        accounted = upTo;
    }
}
