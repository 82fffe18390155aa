#include "flight/loops/Acquisition.h"

#include <cstdio>

#include "drivers/common/MS5611Registers.h"
#include "drivers/common/UbloxBurst.h"
#include "flight/Console.h"
#include "flight/FlightDevices.h"
#include "flight/ThreadNames.h"
#include "flight/settings/Settings.h"
#include "flight/state/FlightState.h"
#include "platform/Platform.h"

namespace {

// Barometer conversions at oversampling 512, with room to spare after each.
constexpr const MS5611Registers::Oversampling& kBarometerOversampling = MS5611Registers::OSR_512;
constexpr useconds_t kConversionWaitUs = 2500;
static_assert(kConversionWaitUs > kBarometerOversampling.conversionUs);

constexpr useconds_t kSatellitePauseUs = 200;

// Fields of a decoded NAV-POSLLH message and their scale to degrees and metres.
constexpr size_t kTimeOfWeek = 0;
constexpr size_t kLongitude = 1;
constexpr size_t kLatitude = 2;
constexpr size_t kHeightEllipsoid = 3;
constexpr size_t kHeightMsl = 4;
constexpr size_t kHorizontalAccuracy = 5;
constexpr size_t kVerticalAccuracy = 6;
constexpr size_t kPositionFields = 7;
constexpr double kDegreeScale = 10000000.0;  // 1e-7 degree
constexpr double kMetreScale = 1000.0;       // millimetres

// Fields of a decoded NAV-STATUS: gpsFix and flags, whose bit 0 is gpsFixOk.
constexpr size_t kFixType = 0;
constexpr size_t kStatusFlags = 1;
constexpr size_t kStatusFields = 2;
constexpr int kFix3d = 3;
constexpr int kFixWithDeadReckoning = 4;
constexpr int kFixOk = 0x01;
// At ten solutions a second, a status older than about a second says nothing of this fix.
constexpr int kPositionsPerStatus = 10;

}  // namespace

void barometerCycle(MS5611& chip) {
    chip.refreshPressure(kBarometerOversampling.convertD1);
    platform::usleep(kConversionWaitUs);
    chip.readPressure();
    chip.refreshTemperature(kBarometerOversampling.convertD2);
    platform::usleep(kConversionWaitUs);
    chip.readTemperature();
    chip.calculatePressureAndTemperature();
}

void* acquireBarometerData(void* arg) {
    platform::set_thread_name(threadName::kBarometer);
    MS5611& chip = *static_cast<MS5611*>(arg);
    for (;;) {
        barometerCycle(chip);
    }
}

bool prepareReceiver(ReceiverLink& receiver) {
    if (receiver.testConnection() == 0) {
        consolePrintf(ConsoleLevel::Problem, "Ublox test not passed\nAbort program!\n");
        return false;
    }
    consolePrintf(ConsoleLevel::Info, "Ublox test OK\n");
    receiver.changeRate();
    return true;
}

namespace {

bool decodePosition(ReceiverLink& receiver, std::vector<double>& data, SatelliteRecord& record) {
    if (receiver.decodeSingleMessage(ReceiverLink::NAV_POSLLH, data) != 1 ||
        data.size() < kPositionFields) {
        return false;
    }
    // The receiver's whole numbers, which telemetry sends as they are.
    record.latitudeE7 = static_cast<int32_t>(data[kLatitude]);
    record.longitudeE7 = static_cast<int32_t>(data[kLongitude]);
    record.heightEllipsoidMm = static_cast<int32_t>(data[kHeightEllipsoid]);
    record.heightMslMm = static_cast<int32_t>(data[kHeightMsl]);
    record.horizontalAccuracyMm = static_cast<uint32_t>(data[kHorizontalAccuracy]);
    record.verticalAccuracyMm = static_cast<uint32_t>(data[kVerticalAccuracy]);
    record.timeOfWeekMs = static_cast<uint32_t>(data[kTimeOfWeek]);
    ++record.count;
    return true;
}

void storePosition(const std::vector<double>& data) {
    longitude = static_cast<float>(data[kLongitude] / kDegreeScale);
    latitude = static_cast<float>(data[kLatitude] / kDegreeScale);
    l_acc = static_cast<float>(data[kHorizontalAccuracy] / kMetreScale);
    h_ell = static_cast<float>(data[kHeightEllipsoid] / kMetreScale);
    h_msl = static_cast<float>(data[kHeightMsl] / kMetreScale);
    h_acc = static_cast<float>(data[kVerticalAccuracy] / kMetreScale);
}

// The NAV-STATUS that follows a position, asked for: whether it reports a 3D fix.
void decodeStatus(ReceiverLink& receiver, std::vector<double>& data, SatelliteRecord& record) {
    if (receiver.decodeSingleMessage(ReceiverLink::NAV_STATUS, data) == 1 &&
        data.size() >= kStatusFields) {
        const int fix = static_cast<int>(data[kFixType]);
        const int flags = static_cast<int>(data[kStatusFlags]);
        record.statusFix3d =
            (fix == kFix3d || fix == kFixWithDeadReckoning) && (flags & kFixOk) ? 1 : 0;
        record.positionsSinceStatus = 0;
    }
}

}  // namespace

void satelliteStep(ReceiverLink& receiver, std::vector<double>& data, SatelliteRecord& record,
                   const FlightEstimator::ReceiverNeeds& needs) {
    record.decoded = decodePosition(receiver, data, record) ? 1 : 0;
    record.stored = 0;
    if (record.decoded) {
        if (needs.fixStatus && record.positionsSinceStatus <= kPositionsPerStatus) {
            ++record.positionsSinceStatus;  // past the limit the count says nothing more
        }
        record.stored = !needs.fixStatus || (record.statusFix3d &&
                                             record.positionsSinceStatus <= kPositionsPerStatus)
                            ? 1
                            : 0;
        if (record.stored) {
            storePosition(data);
        } else {
            clearSatelliteValues();
        }
        if (needs.fixStatus) {
            platform::usleep(kSatellitePauseUs);
            decodeStatus(receiver, data, record);
        }
    } else {
        clearSatelliteValues();
    }
    // The latest NAV-STATUS the link met on its way, for telemetry's fix type.
    uint8_t gpsFix = 0;
    uint8_t flags = 0;
    if (receiver.lastNavigationStatus(gpsFix, flags)) {
        record.gpsFix = gpsFix;
        record.statusFlags = flags;
    }
    published.satellite.publish(record);
    platform::usleep(kSatellitePauseUs);
}

void* acquireGpsData(void* arg) {
    static constexpr FlightEstimator::ReceiverNeeds kPositionsAlone{};
    const FlightEstimator::ReceiverNeeds& needs =
        arg != nullptr ? *static_cast<const FlightEstimator::ReceiverNeeds*>(arg) : kPositionsAlone;
    platform::set_thread_name(threadName::kSatellite);
    // The burst link belongs to this thread alone: it keeps the receiver's node open, and a
    // thread of an earlier run in the same process (tests start the program more than once)
    // must not hand on a node of a board that is gone.
    UbloxBurst burst(kReceiverDevice);
    ReceiverLink& receiver = settings().receiverLink == ReceiverLinkMode::Burst
                                 ? static_cast<ReceiverLink&>(burst)
                                 : static_cast<ReceiverLink&>(gps);
    if (!prepareReceiver(receiver)) {
        return nullptr;
    }
    SatelliteRecord record{};
    for (;;) {
        satelliteStep(receiver, pos_data, record, needs);
    }
}
