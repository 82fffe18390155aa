#include "flight/Startup.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "drivers/board1/Led_Orvik.h"
#include "drivers/board2/Led_Orvik2.h"
#include "drivers/common/BoardUtil.h"
#include "drivers/common/LSM9DS1.h"
#include "drivers/common/MPU9250.h"
#include "flight/Console.h"
#include "flight/FlightDevices.h"
#include "flight/estimator/AHRS.h"
#include "flight/estimator/AidedEstimator.h"
#include "flight/estimator/DescribedEstimator.h"
#include "flight/logging/InstanceLock.h"
#include "flight/logging/LogRetention.h"
#include "flight/logging/RunFiles.h"
#include "flight/logging/RunFolder.h"
#include "flight/loops/Acquisition.h"
#include "flight/loops/AttitudeLoop.h"
#include "flight/loops/BatteryMonitor.h"
#include "flight/loops/RealtimePriority.h"
#include "flight/loops/Stabilize.h"
#include "flight/settings/ControlGains.h"
#include "flight/settings/Settings.h"
#include "flight/settings/SettingsRecord.h"
#include "flight/state/FlightState.h"
#include "flight/telemetry/TelemetryThread.h"
#include "platform/Platform.h"

namespace {

constexpr int kSecondGeneration = 3;
constexpr unsigned long kPacedTimerSlackNs = 1;

// The project directory and its output folder, opened once and held for the run: every log,
// the counter and the settings are reached through them (RunFolder).
std::shared_ptr<RunFolder> projectFolderHeld;
std::shared_ptr<RunFolder> outputFolderHeld;

// A link or anything else at `output/` is never followed; the run flies without logs and says
// so. Logs go to another disk by a bind mount at `output/`, which is a folder.
void openOutputFolder() {
    outputFolderHeld.reset();
    if (projectFolderHeld != nullptr) {
        projectFolderHeld->makeFolder(kOutputFolderName);
        outputFolderHeld = RunFolder::of(outputFolder(projectDirectory));
    }
    if (outputFolderHeld == nullptr) {
        const int error = errno;
        std::fprintf(stderr, "Refused the output folder %s: %s; this run keeps no logs\n",
                     outputFolder(projectDirectory).c_str(), refusalReason(error).c_str());
        errno = error;
    }
}

// A start that fails after the LED object exists releases it before returning: once the
// entry returns, the seam's backend may already be gone, and the LED's pins unmap their
// register windows through it when they are destroyed.
int failedStart(int status) {
    led.reset();
    return status;
}

// The header line of the attitude log, in a fresh file. The output folder is made when it is
// missing; a log that still cannot be created is reported once, and the run goes on.
void createAttitudeLog() {
    // The stream writes the header into every file it makes: this one, and one made again
    // when the log is removed in flight.
    output.setHeader(kAttitudeLogHeader);
    output.open(buffer, std::ios::trunc);
    if (!output.is_open() && outputFolderHeld == nullptr) {
        output.clear();  // said once, by the refusal of the folder
        return;
    }
    if (!output.is_open()) {
        std::fprintf(stderr, "Cannot create the attitude log %s: %s\n", buffer.c_str(),
                     refusalReason(errno).c_str());
        output.clear();
        return;
    }
    output.close();
}

}  // namespace

std::unique_ptr<InertialSensor> get_inertial_sensor(std::string name) {
    if (name == "mpu") {
        consoleLine("Selected: MPU9250");
        return std::make_unique<MPU9250>();
    }
    if (name == "lsm") {
        consoleLine("Selected: LSM9DS1");
        return std::make_unique<LSM9DS1>();
    }
    return nullptr;
}

std::unique_ptr<FlightEstimator> chooseEstimator(const Settings& chosen, AHRS& ahrs) {
    if (chosen.estimator == EstimatorMode::Aided) {
        AidedTuning tuning;
        tuning.receiverLatencyS = chosen.receiverLatencyS;
        return std::make_unique<AidedEstimator>(ahrs, tuning);
    }
    return std::make_unique<DescribedEstimator>(ahrs);
}

std::unique_ptr<Led> get_status_led() {
    if (get_orvik_version() == kSecondGeneration) {
        return std::make_unique<Led_Orvik2>();
    }
    return std::make_unique<Led_Orvik>();
}

namespace {

// The run's number, taken and stored, and its attitude log with the header line.
void numberRun(const std::function<void(int run)>& numbered) {
    openOutputFolder();
    num = nextFreeRun(projectDirectory, readRunCounter(projectDirectory));
    consolePrintf(ConsoleLevel::Info, "%d\n", num);
    // Room first: on a full card the counter's new file needs it as much as the logs do.
    retainLogs(projectDirectory,
               static_cast<uint64_t>(settings().logFreeSpaceFloorMb) * kBytesPerFloorUnit, num);
    if (!storeRunCounter(projectDirectory, num)) {
        // The next start would take this number again, were its logs not there by then.
        std::fprintf(stderr, "Cannot store the run counter %s: %s\n",
                     counterPath(projectDirectory).c_str(), std::strerror(errno));
    }
    if (numbered) {
        numbered(num);
    }
    buffer = attitudeLogPath(projectDirectory, num);
    createAttitudeLog();
    writeSettingsRecord(projectDirectory, num);
}

// The satellite, barometer and control threads and the LED between them: 0 once all run,
// else the start's exit status.
int startWorkers(const FlightEstimator& estimator) {
    led = get_status_led();

    pthread_t satelliteThread;
    pthread_t barometerThread;
    pthread_t controlThread;
    // The thread only reads what the estimator needs, which is fixed for the estimator's life.
    void* receiverNeeds = const_cast<FlightEstimator::ReceiverNeeds*>(&estimator.receiverNeeds());
    // A thread that cannot be created is a failed start, whatever threads already run.
    if (platform::thread_create(&satelliteThread, nullptr, acquireGpsData, receiverNeeds) != 0) {
        consoleLine("Error: Failed to create gps thread", ConsoleLevel::Problem);
        return failedStart(1);
    }
    if (platform::thread_create(&barometerThread, nullptr, acquireBarometerData, &barometer) != 0) {
        consoleLine("Error: Failed to create barometer thread", ConsoleLevel::Problem);
        return failedStart(1);
    }

    // The LED is initialised and lit before the control thread exists. On the first-generation
    // board it shares the PWM controller with the servo outputs: its initialisation restarts
    // the chip, and a restart that fell between the control thread's sleep and its PRE_SCALE
    // write would leave the prescale unwritten (the chip takes it only while asleep), and a
    // colour written during one of the control thread's restarts would miss the auto-increment.
    // With this order the chip has one user at a time: the main thread until the control
    // thread is created, the control thread after it. A failure the control thread reports
    // later still shows Red through ledStatus.
    if (!led->initialize()) {
        return failedStart(1);
    }
    ledStatus.light(*led);

    if (platform::thread_create(&controlThread, nullptr, stabilize, nullptr) != 0) {
        consoleLine("Error: Failed to create control thread", ConsoleLevel::Problem);
        return failedStart(1);
    }
    return 0;
}

}  // namespace

int runHalvane(const std::string& projectDir, const std::function<void(int run)>& numbered) {
    const std::string directory = withTrailingSlash(projectDir);
    // Held until the process ends (or this start fails), before any file is touched, and
    // before the process-wide state is: a start refused beside a running one leaves that
    // run's state alone.
    InstanceLock instance;
    if (instance.acquire(directory) == InstanceLock::Outcome::Busy) {
        return 1;
    }
    projectDirectory = directory;
    ledStatus.reset();
    projectFolderHeld = RunFolder::of(projectDirectory);
    // Before any thread starts: every thread only reads the settings afterwards.
    loadSettings(projectDirectory, std::cerr);
    controlGains().put(ControlGains::of(settings()));
    published.reset();
    startTelemetry(settings());

    numberRun(numbered);

    if (check_apm() != 0) {
        return 1;
    }

    barometer.initialize();

    std::unique_ptr<InertialSensor> primary = get_inertial_sensor("mpu");
    std::unique_ptr<InertialSensor> second = get_inertial_sensor("lsm");
    if (!primary->probe() || !second->probe()) {
        consoleLine("Sensor not enable", ConsoleLevel::Problem);
        return 1;
    }
    auto ahrs = std::make_unique<AHRS>(std::move(primary), std::move(second));
    const std::unique_ptr<FlightEstimator> estimator = chooseEstimator(settings(), *ahrs);

    if (const int failure = startWorkers(*estimator); failure != 0) {
        return failure;
    }

    // The battery monitor is a watcher beside the flight: a start that cannot give it a
    // thread flies without it.
    pthread_t batteryThread;
    if (settings().batteryAdcChannel >= 0 &&
        platform::thread_create(&batteryThread, nullptr, monitorBattery, nullptr) != 0) {
        std::fputs("Cannot start the battery monitor: flying without it\n", stderr);
    }

    ahrs->setGyroOffset();

    // The pacing sleep is the loop's clock: with the kernel's default slack it would end up
    // to 50 µs late in every pass.
    platform::set_timer_slack(kPacedTimerSlackNs);
    // Asked for only now: threads created after it would inherit it, and the calibration has
    // no pace to keep.
    set_attitude_priority(settings().attitudeRealtimePriority);
    ImuTiming timing;
    for (;;) {
        imuLoop(*estimator, timing);
    }
}
