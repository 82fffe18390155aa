// Every file a run leaves, and the layout of the logs: the one place their names, the attitude
// log's header, the columns of each log and their precision are written down. The flight
// program, halvane-sim, the replay tool, the benchmarks and the tests take them from here; the
// Python tools and scripts read the same facts from tools/halvane_runfiles.py, which a test
// holds to this header.
//
// A file that a run newly leaves is named here, nowhere else: one RunFile line, and its entry
// in kEveryRunFile (the list the Python twin is held to).
#pragma once

#include <cstddef>
#include <string>

// ---- the files ---------------------------------------------------------------------------

// Below the project directory.
constexpr const char* kRunCounterName = "counter.txt";
// A file written whole (the counter, a summary, a record, a report page, a replay, a CSV or
// ULog file) is written under its name with this added, beside it, then renamed over it.
constexpr const char* kNewFileSuffix = ".new";
// The counter's, so: kRunCounterName with kNewFileSuffix.
constexpr const char* kRunCounterNewName = "counter.txt.new";
// The optional settings file, the ground station's signing key and the signing state kept
// across starts (our own timestamp and the newest one taken), all beside the counter.
constexpr const char* kSettingsFileName = "halvane.conf";
constexpr const char* kSigningKeyName = "mavlink.key";
constexpr const char* kSigningStateName = "mavlink.timestamp";
// The folder of the logs, and halvane-report's pages of run N: report/run-N/index.html.
constexpr const char* kOutputFolderName = "output";
constexpr const char* kReportFolderName = "report";
constexpr const char* kReportRunPrefix = "run-";
constexpr const char* kReportPageName = "index.html";

// A file of run N in the output folder: prefix, N in plain decimal, suffix.
struct RunFile {
    const char* key;  // what the Python twin calls it
    const char* prefix;
    const char* suffix;
};

constexpr RunFile kAttitudeLogFile{"attitude", "AHRS_output_", ".txt"};
constexpr RunFile kControlLogFile{"control", "Control_output_", ".txt"};
// halvane-sim's: the simulated aircraft's truth, the summary and the run record.
constexpr RunFile kTruthLogFile{"truth", "Truth_output_", ".txt"};
constexpr RunFile kSummaryFile{"summary", "Summary_", ".txt"};
constexpr RunFile kSimRunRecordFile{"record", "Sim_run_", ".txt"};
// The settings a run started with, and halvane-ulog's file of the run's logs.
constexpr RunFile kSettingsRecordFile{"settings", "Settings_", ".txt"};
constexpr RunFile kUlogFile{"ulog", "run-", ".ulg"};
// halvane-sim's telemetry log: what the program sent its ground station.
constexpr RunFile kTelemetryLogFile{"tlog", "Telemetry_", ".tlog"};

constexpr const RunFile* kEveryRunFile[] = {
    &kAttitudeLogFile,  &kControlLogFile,     &kTruthLogFile, &kSummaryFile,
    &kSimRunRecordFile, &kSettingsRecordFile, &kUlogFile,     &kTelemetryLogFile};

inline std::string runFileName(const RunFile& file, int run) {
    return file.prefix + std::to_string(run) + file.suffix;
}

// halvane-replay's two files beside a log it replayed: the log's name without its suffix, the
// mark and the estimator's name, then the replayed log's suffix (the attitude log's format) or
// the differences' (replayed minus logged), e.g. AHRS_output_3.replay-aided.txt.
constexpr const char* kReplayMark = ".replay-";
constexpr const char* kReplayLogSuffix = ".txt";
constexpr const char* kReplayDiffSuffix = ".diff.txt";

// ---- the attitude log --------------------------------------------------------------------

// Its first line; 32 names, the barometer's two columns share one.
constexpr const char* kAttitudeLogHeader =
    "time ROLL PITCH YAW | p q r(calibrated) | ax ay az | gx gy gz | mx my mz | ax2 ay2 az2 | "
    "gx2 gy2 gz2 | mx2 my2 mz2 | barometer | lat long l_acc h_ell h_msa h_acc";
constexpr size_t kAttitudeLogColumns = 33;
constexpr int kAttitudeLogDecimals = 6;

// Where values stand in an attitude-log line: the time sum, ROLL PITCH YAW, the calibrated
// rates p q r, then x y z of the primary acceleration, rates and field, the same three of the
// second sensor, pressure and temperature, and the fix.
constexpr size_t kTimeColumn = 0;
constexpr size_t kRollColumn = 1;
constexpr size_t kPitchColumn = 2;
constexpr size_t kYawColumn = 3;
constexpr size_t kRatesColumn = 4;
constexpr size_t kAccelerationColumn = 7;
constexpr size_t kGyroscopeColumn = 10;
constexpr size_t kMagnetometerColumn = 13;
constexpr size_t kSecondAccelerationColumn = 16;
constexpr size_t kSecondGyroscopeColumn = 19;
constexpr size_t kSecondMagnetometerColumn = 22;
constexpr size_t kPressureColumn = 25;
constexpr size_t kTemperatureColumn = 26;
constexpr size_t kLatitudeColumn = 27;
constexpr size_t kLongitudeColumn = 28;
constexpr size_t kLatLonAccuracyColumn = 29;
constexpr size_t kHeightEllipsoidColumn = 30;
constexpr size_t kHeightMslColumn = 31;
constexpr size_t kHeightAccuracyColumn = 32;

// The names the tools give the columns, in order.
constexpr const char* kAttitudeColumnNames[kAttitudeLogColumns] = {
    "tsum",     "roll",      "pitch", "yaw",   "p",     "q",     "r",     "accx",     "accy",
    "accz",     "gyrx",      "gyry",  "gyrz",  "magx",  "magy",  "magz",  "accx2",    "accy2",
    "accz2",    "gyrx2",     "gyry2", "gyrz2", "magx2", "magy2", "magz2", "pressure", "temperature",
    "latitude", "longitude", "l_acc", "h_ell", "h_msl", "h_acc"};

// ---- the control log ---------------------------------------------------------------------

// No header; floats with 4 decimals, RC widths and commands as whole numbers.
constexpr size_t kControlLogColumns = 12;
constexpr int kControlLogDecimals = 4;

// The time sum, the throttle (RC 2) and RC 3 as read, the attitude the pass used, RC 0, 5, 1
// and the mode switch (RC 4), and the commands sent to outputs 2, 3 and 0.
constexpr size_t kControlTimeColumn = 0;
constexpr size_t kControlRc2Column = 1;
constexpr size_t kControlRc3Column = 2;
constexpr size_t kControlRollColumn = 3;
constexpr size_t kControlPitchColumn = 4;
constexpr size_t kControlRc0Column = 5;
constexpr size_t kControlRc5Column = 6;
constexpr size_t kControlRc1Column = 7;
constexpr size_t kControlRc4Column = 8;
constexpr size_t kControlOut2Column = 9;
constexpr size_t kControlOut3Column = 10;
constexpr size_t kControlOut0Column = 11;

constexpr const char* kControlColumnNames[kControlLogColumns] = {
    "tsum", "rc2", "rc3", "roll", "pitch", "rc0", "rc5", "rc1", "rc4", "out2", "out3", "out0"};

// ---- halvane-sim's truth log -------------------------------------------------------------

// Its first line, the columns' names separated by tabs; the last column holds the phase's name.
constexpr const char* kTruthLogHeader =
    "time\troll\tpitch\tyaw\tp\tq\tr\tfx\tfy\tfz\tlatitude\tlongitude\theight_msl\t"
    "height_agl\tairspeed\tclimb\theading\ton_ground\televator\taileron_left\t"
    "aileron_right\trudder\tthrottle\tout0\tout1\tout2\tout3\tout4\tout5\tout6\t"
    "rc0\trc1\trc2\trc3\trc4\trc5\trc_signal\tphase";
constexpr size_t kTruthLogColumns = 38;

// A header's tab count, to hold each header to its column count.
constexpr size_t namesIn(const char* header, char separator) {
    size_t names = 1;
    for (; *header != '\0'; ++header) {
        names += *header == separator ? 1 : 0;
    }
    return names;
}
static_assert(namesIn(kTruthLogHeader, '\t') == kTruthLogColumns, "one name a truth-log column");
static_assert(sizeof kAttitudeColumnNames / sizeof *kAttitudeColumnNames == kAttitudeLogColumns);
static_assert(sizeof kControlColumnNames / sizeof *kControlColumnNames == kControlLogColumns);
