#include "sim/app/SimHarness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "flight/logging/LogLossRecord.h"
#include "flight/logging/RunFileLayout.h"
#include "flight/logging/RunFolder.h"
#include "sim/airframe/Excerpt.h"
#include "sim/app/EnvironmentErrors.h"
#include "sim/app/EstimatorComparison.h"
#include "sim/app/RunLogs.h"
#include "sim/app/TruthLog.h"
#include "sim/world/BatteryPack.h"
#include "sim/world/ReceiverSky.h"

namespace sim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDefaultDurationS = 60.0;
// After the program ends on its own, the run goes on this long so its last lines and the
// aircraft's reaction are in the logs.
constexpr double kAfterProgramEndS = 1.0;
constexpr auto kLateBy = std::chrono::milliseconds(2);

// The board's devices for a message, the files of one device's folder counted rather than
// listed (a PWM chip alone has 45).
std::string deviceList(const std::vector<std::string>& names) {
    struct Group {
        std::string folder;
        std::string first;
        int count;
    };
    std::vector<Group> groups;
    for (const std::string& name : names) {
        std::string folder = name;
        if (name.rfind("/sys/", 0) == 0 || name.rfind("/proc/", 0) == 0) {
            size_t at = 0;
            for (int level = 0; level < 4 && at != std::string::npos; ++level) {
                at = name.find('/', at + 1);
            }
            if (at != std::string::npos) {
                folder = name.substr(0, at + 1);
            }
        }
        if (!groups.empty() && groups.back().folder == folder) {
            ++groups.back().count;
        } else {
            groups.push_back({folder, name, 1});
        }
    }
    std::string out;
    for (const Group& g : groups) {
        out += out.empty() ? "" : ", ";
        out += g.count == 1 ? g.first : g.folder + "... (" + std::to_string(g.count) + " files)";
    }
    return out;
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

std::string format(const char* f, double a) {
    char text[64];
    std::snprintf(text, sizeof text, f, a);
    return text;
}

// One whole line on the progress stream, handed over in one piece: the program's console
// lines, printed from its own threads to the same standard output, never split it.
void say(std::ostream& progress, const std::string& line) {
    progress << (line + '\n') << std::flush;
}

// Makes the file, which must not exist yet, whole or not at all and never through a link
// (RunFolder::create): false, said on the progress stream, when it could not. Whatever stood
// there is left alone, and a file that could not be filled (a full disk) is never put in
// place, so no empty or cut summary is ever mistaken for one.
bool writeNewFile(const std::string& path, const std::string& text, std::ostream& progress) {
    std::string name;
    const std::shared_ptr<RunFolder> folder = RunFolder::ofFile(path, name);
    const bool written = folder != nullptr && folder->create(name, text);
    if (!written) {
        say(progress, "halvane-sim: " + path + ": " + std::strerror(errno) + "; not written");
    }
    return written;
}

}  // namespace

struct SimHarness::Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> programEnded{false};
    std::atomic<int> exitStatus{0};
    std::atomic<bool> numbered{false};
    std::atomic<int> runNumber{0};

    std::mutex mutex;  // guards everything below
    AirframeTruth truth;
    std::string phase;
    Airframe::Pulses outputMin{};
    Airframe::Pulses outputMax{};
    Airframe::Pulses outputLast{};
    long servoReads = 0;
    long lateSteps = 0;
    double firstAttitudeLineS = -1.0;
    std::vector<Scenario::FaultEvent> faultsApplied;
    std::vector<Scenario::SignalEvent> signalChanges;
};

// The world the program flies in: the airframe and its battery in the scenario's weather,
// the receiver's sky, the environment's errors and the scenario played against the clock. It
// is laid out before the program starts, so that the program's start-up meets it; then the
// flyer thread steps it every millisecond and hands what the progress lines and the summary
// need to the shared record.
class SimHarness::Flight {
  public:
    explicit Flight(SimHarness& harness)
        : h(harness),
          airframe(AirframeParameters(), harness.scenario.start, harness.scenario.weather,
                   harness.options.seed),
          receiverSky(harness.scenario.receiver, harness.options.seed),
          environment(harness.options.seed) {}

    // The world at time 0 and the faults that are there from the start.
    void begin() {
        chargeDue(0.0);
        showWorld(0.0, 0.0);
        h.shared->faultsApplied = applyFaultsDue(0.0);
    }

    // Steps in real time from start until the harness says stop; the truth log ends at a whole
    // line.
    void fly(std::chrono::steady_clock::time_point start, TruthLog& truthLog,
             const std::string& attitudeLog) {
        const Scenario& scenario = h.scenario;
        for (long step = 1; !h.shared->stop.load(); ++step) {
            keepTime(start, step);
            const double t = step * kStepS;
            const Airframe::Pulses pulses = readServos();
            airframe.setOutputs(pulses);
            airframe.step(kStepS);
            pack.step(kStepS, airframe.truth().throttle);
            chargeDue(t);
            playDisturbancesDue(t);
            const std::vector<Scenario::FaultEvent> newFaults = applyFaultsDue(t);
            const std::vector<Scenario::SignalEvent> newSignals = signalChangesDue(t);
            const Sticks sticks = showWorld(t, kStepS);
            const bool sample = step % kTruthEverySteps == 0;
            const std::string phase = sample ? scenario.phaseAt(t) : std::string();
            if (sample) {
                truthLog.write(airframe.truth(), pulses, sticks.rc, sticks.signal, phase);
            }
            watchForFirstAttitudeLine(attitudeLog, t);
            if (sample || !newFaults.empty() || !newSignals.empty()) {
                publish(pulses, sample ? &phase : nullptr, newFaults, newSignals);
            }
        }
    }

  private:
    struct Sticks {
        std::array<int, Scenario::kPilotChannels> rc;
        bool signal;
    };

    // Sleeps until the step is due; a step that comes more than a little late is counted.
    void keepTime(std::chrono::steady_clock::time_point start, long step) {
        const auto due = start + std::chrono::microseconds(step * 1000);
        const auto now = std::chrono::steady_clock::now();
        if (now < due) {
            std::this_thread::sleep_until(due);
        } else if (now - due > kLateBy) {
            ++late;
        }
    }

    Airframe::Pulses readServos() {
        Airframe::Pulses pulses{};
        if (!h.wiring.readServos) {
            return pulses;
        }
        pulses = h.wiring.readServos(*h.board);
        ++reads;
        // An output without pulses (before the program set it up) has no width.
        for (int i = 0; i < Airframe::kOutputCount; ++i) {
            if (pulses[i] > 0.0) {
                low[i] = low[i] > 0.0 ? std::min(low[i], pulses[i]) : pulses[i];
                high[i] = std::max(high[i], pulses[i]);
            }
        }
        return pulses;
    }

    void playDisturbancesDue(double t) {
        const std::vector<Scenario::Disturbance>& due = h.scenario.disturbances;
        for (; nextDisturbance < due.size() && due[nextDisturbance].timeS <= t; ++nextDisturbance) {
            const Scenario::Disturbance& d = due[nextDisturbance];
            switch (d.kind) {
                case Scenario::DisturbanceKind::RollRate:
                    airframe.kickBodyRate({d.value, 0.0, 0.0});
                    break;
                case Scenario::DisturbanceKind::PitchRate:
                    airframe.kickBodyRate({0.0, d.value, 0.0});
                    break;
                case Scenario::DisturbanceKind::YawRate:
                    airframe.kickBodyRate({0.0, 0.0, d.value});
                    break;
                case Scenario::DisturbanceKind::RollOffset:
                    airframe.offsetAttitude(d.value, 0.0);
                    break;
                case Scenario::DisturbanceKind::PitchOffset:
                    airframe.offsetAttitude(0.0, d.value);
                    break;
            }
        }
    }

    std::vector<Scenario::FaultEvent> applyFaultsDue(double t) {
        const std::vector<Scenario::FaultEvent>& faults = h.scenario.faults;
        std::vector<Scenario::FaultEvent> applied;
        for (; nextFault < faults.size() && faults[nextFault].timeS <= t; ++nextFault) {
            const Scenario::FaultEvent& f = faults[nextFault];
            h.board->setFault(f.device, f.fault, f.errnoValue);
            applied.push_back(f);
        }
        return applied;
    }

    // The pack charged anew where the scenario says so.
    void chargeDue(double t) {
        const std::vector<Scenario::BatteryEvent>& charges = h.scenario.battery;
        for (; nextCharge < charges.size() && charges[nextCharge].timeS <= t; ++nextCharge) {
            pack.setRestingVolts(charges[nextCharge].volts);
        }
    }

    std::vector<Scenario::SignalEvent> signalChangesDue(double t) {
        const std::vector<Scenario::SignalEvent>& changes = h.scenario.rcSignal;
        std::vector<Scenario::SignalEvent> due;
        for (; nextSignal < changes.size() && changes[nextSignal].timeS <= t; ++nextSignal) {
            due.push_back(changes[nextSignal]);
        }
        return due;
    }

    // What the board's devices sense: the airframe, the fix as the receiver reports it at t,
    // the environment's errors moved on by dtS, and the pilot's sticks at time t.
    Sticks showWorld(double t, double dtS) {
        Sticks sticks{h.scenario.rcAt(t), h.scenario.rcSignalAt(t)};
        if (!armedSeen && h.scenario.start.airborne && h.wiring.motorArmed) {
            armedSeen = h.wiring.motorArmed();
            if (!armedSeen) {
                sticks.rc[Scenario::kThrottleChannel] =
                    static_cast<int>(airframe.parameters().throttleOffUs);
            }
        }
        h.board->world().update([&](WorldState& w) {
            airframe.writeTo(w);
            w.batteryVolts = pack.volts();
            receiverSky.apply(w.gnss, t);
            environment.apply(w, dtS);
            std::copy(sticks.rc.begin(), sticks.rc.end(), w.rcChannelsUs.begin());
            w.rcSignal = sticks.signal;
        });
        return sticks;
    }

    void watchForFirstAttitudeLine(const std::string& attitudeLog, double t) {
        if (firstLine >= 0.0) {
            return;
        }
        // The header alone is one line; the first pass adds a second.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(attitudeLog, sizeError);
        if (!sizeError && size > 300) {
            firstLine = t;
        }
    }

    // Hands the flight so far to the shared record; the phase only on a truth sample.
    void publish(const Airframe::Pulses& pulses, const std::string* phase,
                 const std::vector<Scenario::FaultEvent>& newFaults,
                 const std::vector<Scenario::SignalEvent>& newSignals) {
        Shared& shared = *h.shared;
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.truth = airframe.truth();
        if (phase != nullptr) {
            shared.phase = *phase;
        }
        shared.outputMin = low;
        shared.outputMax = high;
        shared.outputLast = pulses;
        shared.servoReads = reads;
        shared.lateSteps = late;
        shared.firstAttitudeLineS = firstLine;
        shared.faultsApplied.insert(shared.faultsApplied.end(), newFaults.begin(), newFaults.end());
        shared.signalChanges.insert(shared.signalChanges.end(), newSignals.begin(),
                                    newSignals.end());
    }

    SimHarness& h;
    Airframe airframe;
    ReceiverSky receiverSky;
    EnvironmentErrors environment;
    BatteryPack pack;
    bool armedSeen = false;  // the program's motor follows the throttle
    size_t nextCharge = 0;
    size_t nextFault = 0;
    size_t nextDisturbance = 0;
    size_t nextSignal = 0;
    Airframe::Pulses low{};
    Airframe::Pulses high{};
    long reads = 0;
    long late = 0;
    double firstLine = -1.0;
};

SimHarness::SimHarness(const SimOptions& o, const Scenario& s, const SimWiring& w)
    : options(o), scenario(s), wiring(w), shared(std::make_unique<Shared>()) {
    projectDir = withSlash(options.runDir);
    durationS = options.durationS > 0.0
                    ? options.durationS
                    : (scenario.durationS > 0.0 ? scenario.durationS : kDefaultDurationS);
}

SimHarness::~SimHarness() {
    if (board) {
        board->stopThreads();
    }
}

void SimHarness::stopProgram() {
    // Ends the program's threads at their next sleep, its start-up thread included, so every
    // log ends at a whole line; a thread that was being created while the first call ran is
    // caught by the second.
    board->stopThreads();
    board->stopThreads();
}

void* SimHarness::programBody(void* self) {
    auto* h = static_cast<SimHarness*>(self);
    Shared& shared = *h->shared;
    const int status = h->wiring.program(h->projectDir, [&shared](int run) {
        shared.runNumber.store(run);
        shared.numbered.store(true);
    });
    shared.exitStatus.store(status);
    shared.programEnded.store(true);
    return nullptr;
}

int SimHarness::stopRequested() const {
    return wiring.stopSignal != nullptr ? wiring.stopSignal->load() : 0;
}

bool SimHarness::waitForRunNumber(std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + kNumberingTimeout;
    while (!shared->numbered.load() && !shared->programEnded.load() && stopRequested() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!shared->numbered.load() && stopRequested() != 0) {
        // The program runs on to its next sleep: it may still take its number on the way, and
        // then the run's files are written for it like for any stopped run.
        stopProgram();
    }
    if (shared->numbered.load()) {
        return true;
    }
    if (shared->programEnded.load()) {
        error = "the program ended with exit status " + std::to_string(shared->exitStatus.load()) +
                " before it took a run number";
    } else if (const int signal = stopRequested(); signal != 0) {
        error = "stopped by " + signalName(signal) + " before the run began";
    } else {
        error = "the program took no run number within " +
                std::to_string(kNumberingTimeout.count()) + " s";
    }
    return false;
}

SimResult SimHarness::run(std::ostream& progress) {
    SimResult result;
    RunFacts& facts = result.facts;
    facts.scenarioName = scenario.name;
    facts.board = options.board;
    facts.seed = options.seed;
    facts.plannedS = durationS;
    if (!prepareBoard(result)) {
        return result;
    }
    Flight flight(*this);
    flight.begin();
    const size_t lossesBefore = LogLossRecord::count();
    if (!startProgram(result)) {
        return result;
    }
    nameRunFiles(facts);

    // A file of an earlier run under this number (its logs removed since) is never written
    // over.
    TruthLog truthLog(facts.truthLog);
    if (!truthLog.good()) {
        result.error = facts.truthLog + ": " + std::strerror(truthLog.error()) +
                       "; this run's truth log is not written over anything";
        stopProgram();
        return result;
    }
    std::string tapeError;
    if (!telemetryTape.open(
            projectDir + kOutputFolderName + "/" + runFileName(kTelemetryLogFile, runNumber),
            tapeError)) {
        result.error = tapeError + "; this run's telemetry log is not written over anything";
        stopProgram();
        return result;
    }
    say(progress, "halvane-sim: scenario " + scenario.name + ", board " +
                      std::to_string(options.board) + ", " + format("%.0f", durationS) +
                      " s, run " + std::to_string(runNumber) + " in " + projectDir);

    const auto start = std::chrono::steady_clock::now();
    std::thread flyer([&flight, &truthLog, start, attitudeLog = facts.attitudeLog] {
        flight.fly(start, truthLog, attitudeLog);
    });
    const double ran = watch(start, facts, progress);
    shared->stop.store(true);
    flyer.join();
    stopProgram();
    telemetryTape.close();
    takeFacts(facts, ran);
    facts.logLosses = LogLossRecord::since(lossesBefore);
    summarise(result, progress);
    result.ok = true;
    return result;
}

bool SimHarness::prepareBoard(SimResult& result) {
    board = wiring.makeBoard ? wiring.makeBoard(options.board, options.seed)
                             : std::make_unique<VirtualBoard>();
    // A fault on a device the board does not have would test nothing while the summary
    // reported it: the scenario is refused before anything is written.
    for (const Scenario::FaultEvent& f : scenario.faults) {
        if (!board->hasDevice(f.device)) {
            result.badScenario = true;
            result.error = scenario.path + ":" + std::to_string(f.line) +
                           ": the board has no device " + quotedWord(f.device) +
                           "; it has: " + deviceList(board->deviceNames()) +
                           ", and real files by their path";
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(projectDir + kOutputFolderName, ec);
    if (ec) {
        result.error = projectDir + kOutputFolderName + ": " + ec.message();
        return false;
    }
    // A run makes millions of accesses; keeping them all would stall every device access
    // while the record grows.
    board->record().setEnabled(false);
    board->network().tapSent(
        [this](const uint8_t* bytes, size_t length) { telemetryTape.record(bytes, length); });
    board->install();
    return true;
}

// The program first: the run is the number it takes, and every file of the harness's is named
// after it.
bool SimHarness::startProgram(SimResult& result) {
    if (!wiring.program) {
        result.error = "no program to run";
        return false;
    }
    pthread_t programThread{};
    if (board->thread_create(&programThread, nullptr, &SimHarness::programBody, this) != 0) {
        result.error = "the program's thread could not be started";
        return false;
    }
    if (!waitForRunNumber(result.error)) {
        stopProgram();
        result.facts.stoppedBySignal = stopRequested();
        return false;
    }
    runNumber = shared->runNumber.load();
    return true;
}

void SimHarness::nameRunFiles(RunFacts& facts) {
    const std::string number = std::to_string(runNumber);
    const std::string output = projectDir + kOutputFolderName + "/";
    facts.attitudeLog = output + runFileName(kAttitudeLogFile, runNumber);
    facts.controlLog = output + runFileName(kControlLogFile, runNumber);
    facts.truthLog = output + runFileName(kTruthLogFile, runNumber);
    facts.summaryFile = output + runFileName(kSummaryFile, runNumber);
    facts.reportHint = "tools/halvane-report " + options.runDir + " --run " + number + " (writes " +
                       projectDir + kReportFolderName + "/" + kReportRunPrefix + number + "/" +
                       kReportPageName + ")";
    runRecordPath = output + runFileName(kSimRunRecordFile, runNumber);
}

// Progress until the end, or shortly after the program gave up, or a stop signal; returns the
// seconds run.
double SimHarness::watch(std::chrono::steady_clock::time_point start, RunFacts& facts,
                         std::ostream& progress) {
    double nextProgress = options.progressEveryS;
    double endAt = durationS;
    for (;;) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= endAt) {
            break;
        }
        if (const int signal = stopRequested(); signal != 0) {
            facts.stoppedBySignal = signal;
            say(progress, "halvane-sim: stopped by " + signalName(signal) + " after " +
                              format("%.1f", elapsed) + " s");
            break;
        }
        if (shared->programEnded.load() && endAt > elapsed + kAfterProgramEndS) {
            endAt = elapsed + kAfterProgramEndS;
            say(progress, "halvane-sim: the program ended with exit status " +
                              std::to_string(shared->exitStatus.load()));
        }
        if (options.progressEveryS > 0.0 && elapsed >= nextProgress) {
            nextProgress += options.progressEveryS;
            printProgress(facts.attitudeLog, progress);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SimHarness::printProgress(const std::string& attitudeLog, std::ostream& progress) {
    AirframeTruth t;
    std::string phase;
    double out6 = 0.0;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        t = shared->truth;
        phase = shared->phase;
        out6 = shared->outputLast[Airframe::kMotorOutput];
    }
    std::error_code sizeError;
    const auto bytes = std::filesystem::file_size(attitudeLog, sizeError);
    char line[256];
    std::snprintf(line, sizeof line,
                  "[%6.1f s] %-14s height %6.1f m (%5.1f above ground)  airspeed %5.1f "
                  "m/s  roll %6.1f°  pitch %6.1f°  heading %5.1f°  motor %4.0f µs  "
                  "attitude log %lu kB",
                  t.timeS, phase.empty() ? "-" : phase.c_str(), t.heightMslM, t.heightAboveGroundM,
                  t.airspeedMs, t.euler.roll * kRadToDeg, t.euler.pitch * kRadToDeg, t.headingDeg,
                  out6, static_cast<unsigned long>(sizeError ? 0 : bytes / 1024));
    say(progress, line);
}

// What the program and the flyer thread left, once both have stopped.
void SimHarness::takeFacts(RunFacts& facts, double ranS) {
    facts.durationS = ranS;
    facts.programEnded = shared->programEnded.load();
    facts.exitStatus = shared->exitStatus.load();
    std::lock_guard<std::mutex> lock(shared->mutex);
    facts.firstAttitudeLineS = shared->firstAttitudeLineS;
    facts.faultsApplied = shared->faultsApplied;
    facts.signalChanges = shared->signalChanges;
    facts.outputMin = shared->outputMin;
    facts.outputMax = shared->outputMax;
    facts.outputLast = shared->outputLast;
    facts.servoReads = shared->servoReads;
    facts.lateSteps = shared->lateSteps;
}

// Sums the run up from its logs into the summary file, and writes the run record.
void SimHarness::summarise(SimResult& result, std::ostream& progress) {
    const RunFacts& facts = result.facts;
    RunLogs logs;
    logs.readAttitude(facts.attitudeLog);
    logs.readControl(facts.controlLog);
    logs.readTruth(facts.truthLog);
    for (const std::string& line : logs.unread) {
        progress << "halvane-sim: " << line << std::endl;
    }
    result.summary = RunSummary::compute(logs, scenario, facts);
    result.summaryText = RunSummary::format(result.summary, facts);
    const bool aidedInUse = wiring.aidedEstimatorInUse && wiring.aidedEstimatorInUse();
    result.estimators =
        EstimatorComparison::compute(logs, scenario, result.summary.truthOffsetS, aidedInUse);
    result.summaryText += result.estimators.format();
    const bool summaryWritten = writeNewFile(facts.summaryFile, result.summaryText, progress);
    const bool recordWritten = writeNewFile(runRecordPath, runRecord(result), progress);
    result.filesWritten = summaryWritten && recordWritten;
}

// What the report needs to put truth and estimate on one time axis.
std::string SimHarness::runRecord(const SimResult& result) const {
    const RunFacts& facts = result.facts;
    std::ostringstream runInfo;
    runInfo << "scenario\t" << scenario.name << "\nscenario_file\t" << scenario.path << "\nboard\t"
            << options.board << "\nseed\t" << options.seed << "\nduration\t"
            << format("%.3f", facts.durationS) << "\ntruth_offset\t"
            << format("%.4f", result.summary.truthOffsetS) << "\ntruth_offset_from\t"
            << (result.summary.offsetFromRates
                    ? "rates"
                    : (facts.firstAttitudeLineS >= 0.0 ? "first_line" : "none"))
            << "\nprogram_ended\t" << (facts.programEnded ? 1 : 0) << "\nexit_status\t"
            << facts.exitStatus << "\n";
    for (const auto& p : scenario.phases) {
        runInfo << "phase\t" << format("%.3f", p.startS) << "\t" << p.name << "\n";
    }
    for (const auto& f : facts.faultsApplied) {
        runInfo << "fault\t" << format("%.3f", f.timeS) << "\t" << f.device << "\t"
                << Scenario::faultName(f.fault) << "\n";
    }
    for (const LogLoss& loss : facts.logLosses) {
        runInfo << "lost_lines\t" << format("%.3f", loss.fromS) << "\t"
                << (loss.againS >= 0.0 ? format("%.3f", loss.againS) : std::string("-")) << "\t"
                << loss.path << "\n";
    }
    if (facts.stoppedBySignal != 0) {
        runInfo << "stopped_by\t" << signalName(facts.stoppedBySignal) << "\n";
    }
    return runInfo.str();
}

}  // namespace sim
