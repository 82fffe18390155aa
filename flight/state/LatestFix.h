// The latest satellite fix and navigation status, kept for telemetry. The attitude log's six
// satellite values are cleared after every line, so they cannot tell a sampler what the
// receiver last said; this record keeps it. One writer (the satellite thread), readers on any
// thread: a sequence count around the values lets a reader take them all from one fix.
#pragma once

#include <atomic>
#include <cstdint>

class LatestFix {
  public:
    struct Fix {
        int32_t latitudeE7 = 0;
        int32_t longitudeE7 = 0;
        int32_t heightEllipsoidMm = 0;
        int32_t heightMslMm = 0;
        uint32_t horizontalAccuracyMm = 0;
        uint32_t verticalAccuracyMm = 0;
        uint32_t count = 0;  // fixes stored so far; 0: none yet
        int gpsFix = -1;     // NAV-STATUS gpsFix of the latest status; -1: none yet
        uint8_t statusFlags = 0;
    };

    // Satellite thread.
    void storePosition(int32_t latitudeE7, int32_t longitudeE7, int32_t heightEllipsoidMm,
                       int32_t heightMslMm, uint32_t horizontalAccuracyMm,
                       uint32_t verticalAccuracyMm);
    void storeStatus(uint8_t gpsFix, uint8_t flags);
    // Any thread.
    Fix read() const;
    // Before any thread that stores or reads starts.
    void reset();

  private:
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> lat{0}, lon{0}, hEll{0}, hMsl{0};
    std::atomic<uint32_t> hAcc{0}, vAcc{0}, stored{0};
    std::atomic<int> fixType{-1};
    std::atomic<uint8_t> flags{0};
};
