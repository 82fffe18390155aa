// Decodes a recorded receiver stream with the receiver link's own scanner and parser, block by
// block through UBXScanner::scan(), so a frame split between two reads comes out whole.
//
// A frame whose checksum fails is taken whole, as the receiver link takes it, unless a sync
// inside it begins a sound frame: then the recorder lost the rest of it, and decoding goes on
// from that sync. Trying that needs the bytes of the failed frame and of one more frame after
// its first inner sync, so the decoder keeps the last 2 * UBXScanner::buffer_length bytes of
// the stream besides the block being read; nothing else grows with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OutsideBytes.h"
#include "UBXFrameHeader.h"
#include "UBXReport.h"
#include "drivers/common/UBXParser.h"
#include "drivers/common/UBXScanner.h"

class UBXStreamDecoder {
  public:
    UBXStreamDecoder(UBXReport& report, size_t blockSize);
    UBXStreamDecoder(const UBXStreamDecoder&) = delete;
    UBXStreamDecoder& operator=(const UBXStreamDecoder&) = delete;

    // Where the next block of at most blockSize() bytes goes.
    unsigned char* nextBlock();
    size_t blockSize() const { return block; }
    // Decodes the n bytes just read to nextBlock().
    void decode(size_t n);
    // The input has ended: a frame still incomplete was cut short.
    void finish();
    uint64_t bytesRead() const { return end; }

  private:
    // The longest frame the scanner completes.
    static constexpr uint32_t kLongestFrame =
        UBXScanner::kLongestPayload + UBXScanner::kFrameOverhead;
    static constexpr size_t kKept = 2 * UBXScanner::buffer_length;

    // A failed frame [start, end) whose inner sync at `sync` is being tried.
    struct Suspect {
        bool active = false;
        uint64_t start = 0;
        uint64_t end = 0;
        uint64_t sync = 0;
    };

    void run(bool atEnd);
    void onFrame();
    void tryNextSync();
    void reportSound(const UBXFrameHeader& h);
    void passOutside(uint64_t upTo);
    unsigned char* at(uint64_t offset) { return window.data() + (offset - base); }

    UBXReport& out;
    UBXScanner scanner;
    UBXParser parser;
    OutsideBytes outside;
    size_t block;
    // Stream bytes [base, end) lie in the window; all before `fed` went into the scanner, all
    // before `accounted` are reported, as frames or as outside bytes.
    std::vector<unsigned char> window;
    uint64_t base = 0;
    uint64_t end = 0;
    uint64_t fed = 0;
    uint64_t accounted = 0;
    Suspect suspect;
    std::vector<double> values;
};
