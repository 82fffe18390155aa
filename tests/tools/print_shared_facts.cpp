// Prints the run files' layout and the board map as one JSON object, under the names their
// Python twins (tools/halvane_runfiles.py, tools/halvane_boardmap.py) give them, for the test
// that holds the twins to these headers.
#include <cstdio>
#include <string>

#include "drivers/common/BoardMap.h"
#include "flight/logging/RunFileLayout.h"

namespace {

// Writes one JSON document to standard output, piece by piece and in call order. main prints the
// outer braces, and between them runFileLayout and boardMap each build a JsonObject whose lifetime
// is its pair of braces. Its value writers turn a constant into JSON text and hand it to member,
// which places the commas. Names and strings go through quoted, so a quote, backslash or control
// character in a header constant cannot break the output.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (; *text != '\0'; ++text) {
        // Where plain char is signed, a UTF-8 byte of 0x80 or more would be negative and fall
        // below 0x20; as unsigned it passes through unchanged.
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Writes the members of one object: `"name": value`, a comma before all but the first.
class JsonObject {
  public:
    explicit JsonObject(const char* name) { std::printf("%s: {", quoted(name).c_str()); }
    ~JsonObject() { std::printf("}"); }
    // A copy would print a second closing brace when it is destroyed.
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    void text(const char* name, const char* value) { member(name, quoted(value)); }
    void number(const char* name, long value) { member(name, std::to_string(value)); }
    // N is deduced from the array itself, so a column added to a table is printed without a change
    // here; a bare pointer does not compile.
    template <size_t N>
    void texts(const char* name, const char* const (&values)[N]) {
        std::string list = "[";
        for (size_t i = 0; i < N; ++i) {
            list += (i > 0 ? ", " : "") + quoted(values[i]);
        }
        member(name, list + "]");
    }
    // Maps each file's key to a pair, [prefix, suffix].
    void runFiles(const char* name) {
        std::string files = "{";
        for (const RunFile* file : kEveryRunFile) {
            // The text starts as "{", so a size of 1 means no entry has been added and no comma is
            // due.
            files += (files.size() > 1 ? ", " : "") + quoted(file->key) + ": [" +
                     quoted(file->prefix) + ", " + quoted(file->suffix) + "]";
        }
        member(name, files + "}");
    }

  private:
    // The value must already be valid JSON, since only the name is quoted here.
    void member(const char* name, const std::string& value) {
        std::printf("%s\n  %s: %s", first ? "" : ",", quoted(name).c_str(), value.c_str());
        first = false;
    }
    bool first = true;
};

void runFileLayout() {
    // The closing brace is printed when this goes out of scope, so members must be written before
    // the function returns.
    JsonObject o("halvane_runfiles");
    o.text("COUNTER", kRunCounterName);
    o.text("COUNTER_NEW", kRunCounterNewName);
    o.text("SETTINGS_FILE", kSettingsFileName);
    o.text("SIGNING_KEY", kSigningKeyName);
    o.text("SIGNING_STATE", kSigningStateName);
    o.text("OUTPUT_FOLDER", kOutputFolderName);
    o.text("REPORT_FOLDER", kReportFolderName);
    o.text("REPORT_RUN_PREFIX", kReportRunPrefix);
    o.text("REPORT_PAGE", kReportPageName);
    o.runFiles("RUN_FILES");
    o.text("REPLAY_MARK", kReplayMark);
    o.text("REPLAY_LOG_SUFFIX", kReplayLogSuffix);
    o.text("REPLAY_DIFF_SUFFIX", kReplayDiffSuffix);
    o.text("ATTITUDE_HEADER", kAttitudeLogHeader);
    o.number("ATTITUDE_DECIMALS", kAttitudeLogDecimals);
    o.texts("ATTITUDE_COLUMNS", kAttitudeColumnNames);
    o.number("CONTROL_DECIMALS", kControlLogDecimals);
    o.texts("CONTROL_COLUMNS", kControlColumnNames);
    o.text("TRUTH_HEADER", kTruthLogHeader);
}

void boardMap() {
    JsonObject o("halvane_boardmap");
    o.text("RECEIVER_SPI", BoardMap::kReceiverSpi);
    o.text("MPU9250_SPI", BoardMap::kMpu9250Spi);
    o.text("LSM9DS1_MAGNETOMETER_SPI", BoardMap::kLsm9ds1MagnetometerSpi);
    o.text("LSM9DS1_ACCEL_GYRO_SPI", BoardMap::kLsm9ds1AccelGyroSpi);
    o.text("I2C_BUS", BoardMap::kI2cBus);
    // JSON has no hexadecimal, so addresses come out in decimal: 0x10 would print as 16.
    o.number("BAROMETER_ADDRESS", BoardMap::kBarometerAddress);
    o.number("PWM_CHIP_ADDRESS", BoardMap::kPwmChipAddress);
    o.number("CONVERTER_ADDRESS", BoardMap::kConverterAddress);
    o.number("FRAM_ADDRESS", BoardMap::kFramAddress);
    o.text("PHYSICAL_MEMORY", BoardMap::kPhysicalMemory);
    o.text("CPU_INFO", BoardMap::kCpuInfo);
    o.number("PPM_GPIO", BoardMap::kPpmGpio);
    o.number("PWM_OUTPUT_ENABLE_GPIO", BoardMap::kPwmOutputEnableGpio);
    o.number("LED_RED_GPIO", BoardMap::kLedRedGpio);
    o.number("LED_GREEN_GPIO", BoardMap::kLedGreenGpio);
    o.number("LED_BLUE_GPIO", BoardMap::kLedBlueGpio);
    o.text("PRODUCT_ID", BoardMap::kProductId);
    o.text("PWM_CHIP_FOLDER", BoardMap::kPwmChipFolder);
    o.text("PWM_CHIP_EXPORT", BoardMap::kPwmChipExport);
    o.text("RCIO_RC_INPUT_FOLDER", BoardMap::kRcioRcInputFolder);
    o.text("RCIO_ADC_FOLDER", BoardMap::kRcioAdcFolder);
    o.text("LOCK_TABLE", BoardMap::kLockTable);
}

}  // namespace

int main() {
    std::printf("{");
    runFileLayout();
    // The first object has closed itself by now, so this comma falls between the two.
    std::printf(",\n");
    boardMap();
    std::printf("}\n");
    return 0;
}
