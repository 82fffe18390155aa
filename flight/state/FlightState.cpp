// Every process-wide object of the program, defined in one translation unit so that they are
// built in this order and destroyed in the reverse order at exit.
#include "flight/state/FlightState.h"

#include "drivers/common/BoardMap.h"
#include "flight/FlightDevices.h"

namespace {
constexpr unsigned char kBarometerAddress = BoardMap::kBarometerAddress;
}  // namespace

SharedFloat roll, pitch, yaw;
SharedFloat p, q, r;
SharedFloat accx, accy, accz, gyrx, gyry, gyrz, magx, magy, magz;
SharedFloat accx2, accy2, accz2, gyrx2, gyry2, gyrz2, magx2, magy2, magz2;
RelaxedAtomic<double> tsum;
SharedFloat latitude, longitude, l_acc, h_ell, h_msl, h_acc;
int num = 0;

PublishedPasses published;

LogStream output;
MS5611 barometer(kBarometerAddress);
std::vector<double> pos_data;
Ublox gps(kReceiverDevice);
std::unique_ptr<Led> led;
std::string buffer;

StatusLed ledStatus;
std::string projectDirectory;

void clearSatelliteValues() {
    latitude = 0.0f;
    longitude = 0.0f;
    l_acc = 0.0f;
    h_ell = 0.0f;
    h_msl = 0.0f;
    h_acc = 0.0f;
}
