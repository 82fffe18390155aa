// Small stand-ins for the device interfaces, for tests of the flight program's logic.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "drivers/common/InertialSensor.h"
#include "drivers/common/Led.h"
#include "drivers/common/RCInput.h"
#include "drivers/common/RCOutput.h"

namespace flighttest {

// A project directory of its own, with its output folder, removed again afterwards.
class TempProject {
  public:
    // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern is a
    // writable array and not a literal. The stored path ends in a slash, which lets the other
    // methods append a name directly.
    explicit TempProject(bool withOutputFolder = true) {
        char pattern[] = "/tmp/halvane-flight-XXXXXX";
        char* made = ::mkdtemp(pattern);
        dir = std::string(made != nullptr ? made : "/tmp") + "/";
        if (withOutputFolder) {
            std::filesystem::create_directory(dir + "output");
        }
    }
    ~TempProject() {
        // With an error_code, remove_all reports a failure through it instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + name; }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // when write() returns. Earlier contents are replaced.
        std::ofstream(dir + name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const { return readFile(dir + name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir + name); }

    // A file that cannot be opened reads as an empty string; use exists() to tell the two apart.
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string dir;
};

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Empty fields between tabs are kept, an empty one after the last tab is not: "a\t\tb\t" gives
// "a", "" and "b". An empty line gives no fields.
inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

struct SensorReading {
    float ax = 0, ay = 0, az = 0, gx = 0, gy = 0, gz = 0, mx = 0, my = 0, mz = 0;
};

// Readings in the sensor's own axes, as a driver would store them after update().
class FakeSensor : public InertialSensor {
  public:
    using Reading = SensorReading;
    explicit FakeSensor(Reading initial = {}, std::vector<std::string>* events = nullptr,
                        std::string name = "sensor")
        : next(initial), events(events), name(std::move(name)) {}
    // The destructor writes to the event list too, so the list must outlive the sensor.
    ~FakeSensor() override { note("destroyed"); }

    bool initialize() override {
        note("initialize");
        ++initializeCalls;
        return true;
    }
    bool probe() override { return probeResult; }
    void update() override {
        ++updates;
        ax = next.ax, ay = next.ay, az = next.az;
        gx = next.gx, gy = next.gy, gz = next.gz;
        mx = next.mx, my = next.my, mz = next.mz;
    }

    // A test may change this at any time; the inherited fields take it over only at the following
    // update().
    Reading next;
    bool probeResult = true;
    int updates = 0;
    int initializeCalls = 0;

  private:
    void note(const std::string& what) {
        if (events != nullptr) {
            events->push_back(name + " " + what);
        }
    }
    // Not owned, and null turns recording off. Sensors that share one list show the order of
    // events between them, told apart by name.
    std::vector<std::string>* events;
    std::string name;
};

// Channel values by number; every read is recorded in order.
class FakeRCInput : public RCInput {
  public:
    void initialize() override { ++initializeCalls; }
    int read(int channel) override {
        reads.push_back(channel);
        // find() leaves the map as it is, so reading a channel that was never set gives 1500
        // without creating an entry.
        auto it = values.find(channel);
        return it == values.end() ? 1500 : it->second;
    }
    std::map<int, int> values;
    std::vector<int> reads;
    int initializeCalls = 0;
};

// Calls are recorded before the result is decided, so an initialize or enable that is made to fail
// still appears in the list.
class FakeRCOutput : public RCOutput {
  public:
    struct Call {
        std::string op;
        int channel;
        float value;
        bool operator==(const Call& o) const {
            return op == o.op && channel == o.channel && value == o.value;
        }
    };
    bool initialize(int channel) override {
        calls.push_back({"initialize", channel, 0});
        return channel != failInitialize;
    }
    bool enable(int channel) override {
        calls.push_back({"enable", channel, 0});
        return channel != failEnable;
    }
    bool set_frequency(int channel, float frequency) override {
        calls.push_back({"frequency", channel, frequency});
        return true;
    }
    bool set_duty_cycle(int channel, float value) override {
        calls.push_back({"duty", channel, value});
        // Holds the latest duty value of each channel; a channel that was never driven has no
        // entry.
        last[channel] = value;
        return true;
    }
    std::vector<Call> of(const std::string& op) const {
        std::vector<Call> found;
        for (const Call& c : calls) {
            if (c.op == op) {
                found.push_back(c);
            }
        }
        return found;
    }
    std::vector<Call> calls;
    std::map<int, float> last;
    // The channel whose initialize() returns false; -1 matches no channel numbered from 0 up.
    // failEnable works alike.
    int failInitialize = -1;
    int failEnable = -1;
};

// Lets the test framework print a call in a failed comparison, for example as duty(3, 1.5).
inline std::ostream& operator<<(std::ostream& out, const FakeRCOutput::Call& c) {
    return out << c.op << "(" << c.channel << ", " << c.value << ")";
}

// Records colours; flags a setColor that overlaps another one.
class FakeLed : public Led {
  public:
    bool initialize() override {
        ++initializeCalls;
        return initializes;
    }
    void setColor(Colors color) override {
        // fetch_add returns the count before the call: 0 for a lone caller, 1 or more when another
        // thread is still inside. The flag is not cleared again, so one overlap is enough to show
        // at the end.
        if (inside.fetch_add(1) != 0) {
            overlapped.store(true);
        }
        colors.push_back(color);
        inside.fetch_sub(1);
    }
    bool initializes = true;
    int initializeCalls = 0;
    std::vector<Colors> colors;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

}  // namespace flighttest
