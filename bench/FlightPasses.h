// The flight program's two periodic passes, set up as the start-up and the control thread set
// them up, on whatever backend the caller has installed: the attitude pass (imuLoop with the
// estimator over a real MPU9250 and LSM9DS1 driver) and the control pass (ControlLoop::pass
// with the second-generation RC input and output). The logs go to a project directory of
// their own under the temporary folder (not under /dev/, which the virtual board claims).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "drivers/board2/RCInput_Orvik2.h"
#include "drivers/board2/RCOutput_Orvik2.h"
#include "drivers/common/LSM9DS1.h"
#include "drivers/common/MPU9250.h"
#include "flight/StatusLed.h"
#include "flight/estimator/AHRS.h"
#include "flight/logging/RunFiles.h"
#include "flight/loops/AttitudeLoop.h"
#include "flight/loops/ControlLoop.h"
#include "flight/loops/ImuTiming.h"
#include "flight/state/FlightState.h"

class FlightPasses {
  public:
    static constexpr int kRun = 1;

    FlightPasses() : dir(makeProjectDir()) {
        std::error_code ignored;
        std::filesystem::create_directories(outputFolder(dir), ignored);
        buffer = attitudeLogPath(dir, kRun);

        auto primary = std::make_unique<MPU9250>();
        auto second = std::make_unique<LSM9DS1>();
        primary->initialize();
        second->initialize();
        ahrs = std::make_unique<AHRS>(std::move(primary), std::move(second));

        control = std::make_unique<ControlLoop>(std::make_unique<RCInput_Orvik2>(),
                                                std::make_unique<RCOutput_Orvik2>(),
                                                controlLogPath(dir, kRun), status);
        // "MOTOR OFF" is the program's business, not the benchmark's output.
        std::fflush(stdout);
        int saved = ::dup(1);
        int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(quiet, 1);
        control->start();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(quiet);
        ::close(saved);
    }
    ~FlightPasses() {
        control.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    FlightPasses(const FlightPasses&) = delete;
    FlightPasses& operator=(const FlightPasses&) = delete;

    void attitudePass() { imuLoop(ahrs.get(), timing); }
    void controlPass() { control->pass(); }

    std::string attitudeLog() const { return attitudeLogPath(dir, kRun); }
    std::string controlLog() const { return controlLogPath(dir, kRun); }
    // Empties both logs, so that a long run does not fill the memory they live in.
    void truncateLogs() const {
        ::truncate(attitudeLog().c_str(), 0);
        ::truncate(controlLog().c_str(), 0);
    }

  private:
    static std::string makeProjectDir() {
        const char* base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
        std::string pattern = std::string(base) + "/halvane-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return pattern + "/";
    }

    std::string dir;
    StatusLed status;
    std::unique_ptr<AHRS> ahrs;
    ImuTiming timing;
    std::unique_ptr<ControlLoop> control;
};
