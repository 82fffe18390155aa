// The receiver recordings of the shared test data, read from where they lie: their licences
// are their authors', so they are never copied into the tree. Tests skip when they are absent.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ubxtest {

// The five recorded streams.
inline const std::vector<std::string>& recordingNames() {
    static const std::vector<std::string> names{"u-blox-m8t-time.log", "pygpsdata-MIXED.log",
                                                "pygpsdata-ALL.log", "pygpsdata-BADCK2.log",
                                                "6P-raw-PPP.ubx"};
    return names;
}

// The file's bytes, or none when the recordings are not here.
inline std::vector<uint8_t> readRecording(const std::string& name) {
    std::ifstream in(std::string(HALVANE_TESTDATA) + "/ubx/" + name, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace ubxtest
