#include "drivers/common/MS5611Compensation.h"

namespace {

// Working units: hundredths of a degree and hundredths of a millibar.
constexpr double kReferenceTemp = 2000.0;  // 20 °C
constexpr float kReferenceTempF = 2000.0f;
constexpr float kVeryLowTempF = -1500.0f;  // -15 °C, below which a further term applies
constexpr double k2Pow7 = 128.0;
constexpr double k2Pow8 = 256.0;
constexpr double k2Pow15 = 32768.0;
constexpr double k2Pow16 = 65536.0;
constexpr double k2Pow21 = 2097152.0;
constexpr double k2Pow23 = 8388608.0;
constexpr double k2Pow31 = 2147483648.0;

}  // namespace

// Floating point throughout, with the products and the terms that are squared kept in single
// precision and the scalings, squares and sums in double; nothing is truncated, so the
// temperature keeps fractions of a hundredth of a degree.
MS5611Compensation MS5611Compensation::compute(const uint16_t (&c)[6], uint32_t d1, uint32_t d2) {
    const float c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3], c5 = c[4], c6 = c[5];

    float dT = static_cast<float>(static_cast<double>(d2) - static_cast<double>(c5) * k2Pow8);
    float temp = static_cast<float>(kReferenceTemp + static_cast<double>(dT * c6) / k2Pow23);
    float off = static_cast<float>(static_cast<double>(c2) * k2Pow16 +
                                   static_cast<double>(c4 * dT) / k2Pow7);
    float sens = static_cast<float>(static_cast<double>(c1) * k2Pow15 +
                                    static_cast<double>(c3 * dT) / k2Pow8);

    float t2 = 0.0f;
    float off2 = 0.0f;
    float sens2 = 0.0f;
    if (temp < kReferenceTempF) {
        t2 = static_cast<float>(static_cast<double>(dT * dT) / k2Pow31);
        const double low = temp - kReferenceTempF;  // the difference in single precision
        off2 = static_cast<float>(5.0 * (low * low) / 2.0);
        sens2 = off2 / 2.0f;
        if (temp < kVeryLowTempF) {
            const double veryLow = temp - kVeryLowTempF;
            off2 = static_cast<float>(off2 + 7.0 * (veryLow * veryLow));
            sens2 = static_cast<float>(sens2 + 11.0 * (veryLow * veryLow) / 2.0);
        }
    }
    temp = temp - t2;
    off = off - off2;
    sens = sens - sens2;

    double p = (static_cast<double>(static_cast<float>(d1) * sens) / k2Pow21 - off) / k2Pow15;

    MS5611Compensation result;
    result.pressure = static_cast<float>(p / 100.0);
    result.temperature = temp / 100.0f;
    return result;
}
