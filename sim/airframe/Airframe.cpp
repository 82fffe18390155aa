#include "sim/airframe/Airframe.h"

#include <algorithm>
#include <cmath>

#include "sim/airframe/StandardAtmosphere.h"
#include "sim/airframe/VectorMath.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kEarthRadiusM = 6371000.0;
// Below this airspeed the air exerts nothing worth modelling, and the non-dimensional rates
// would divide by almost nothing.
constexpr double kMinimumAeroSpeedMs = 0.5;
constexpr double kMotorTimeConstantS = 0.1;
// Below this speed over the ground the aircraft stands still on its wheels.
constexpr double kStandstillSpeedMs = 1e-6;
constexpr uint32_t kWeekMs = 604800000u;
constexpr uint32_t kStartTimeOfWeekMs = 345600000u;  // Thursday 00:00
constexpr double kHorizontalAccuracyM = 2.5;
constexpr double kVerticalAccuracyM = 3.5;
constexpr double kSpeedAccuracyMs = 0.3;
constexpr uint8_t kFix3d = 3;
constexpr uint8_t kFixOkWeekAndTimeValid = 0x0D;  // gpsFixOk, wknSet, towSet

// The program's body axes (aft, right, up) and the aerodynamic axes (forward, right, down)
// differ by a half turn about y; the same flip serves vectors and rates both ways.
Vec3 flip(const Vec3& v) {
    return {-v.x, v.y, -v.z};
}

double clampUnit(double v) {
    return std::clamp(v, -1.0, 1.0);
}

}  // namespace

double Airframe::trimAngleOfAttack(const AirframeParameters& p) {
    const double dynamicPressure =
        0.5 * StandardAtmosphere::kSeaLevelDensity * p.trimAirspeedMs * p.trimAirspeedMs;
    const double liftCoefficient = p.massKg * kGravity / (dynamicPressure * p.wingAreaM2);
    return (liftCoefficient - p.cl0) / p.clAlpha;
}

double Airframe::trimmedPitchMomentCoefficient(const AirframeParameters& p) {
    return -p.cmAlpha * trimAngleOfAttack(p);
}

double Airframe::trimThrottleUs(const AirframeParameters& p) {
    const double dynamicPressure =
        0.5 * StandardAtmosphere::kSeaLevelDensity * p.trimAirspeedMs * p.trimAirspeedMs;
    const double liftCoefficient = p.massKg * kGravity / (dynamicPressure * p.wingAreaM2);
    const double drag = dynamicPressure * p.wingAreaM2 *
                        (p.cd0 + p.inducedDragK * liftCoefficient * liftCoefficient);
    const double thrustPerThrottle = p.maxThrustN * (1.0 - p.trimAirspeedMs / p.propellerSpeedMs);
    return p.throttleOffUs + drag / thrustPerThrottle * (p.throttleFullUs - p.throttleOffUs);
}

Airframe::Airframe(const AirframeParameters& parameters, const Start& start,
                   const Weather& weatherToFly, uint32_t seed)
    : params(parameters),
      origin(start),
      weather(weatherToFly),
      turbulence(seed),
      cm0(trimmedPitchMomentCoefficient(parameters)),
      elevator(+1.0, parameters.surfaceTravelRad, parameters.servoSlewRadPerS),
      leftAileron(-1.0, parameters.surfaceTravelRad, parameters.servoSlewRadPerS),
      rightAileron(+1.0, parameters.surfaceTravelRad, parameters.servoSlewRadPerS),
      rudder(+1.0, parameters.surfaceTravelRad, parameters.servoSlewRadPerS) {
    const double yaw = -start.headingDeg * kDegToRad;
    onGround = !start.airborne;
    double pitch = 0.0;
    if (start.airborne) {
        position.z = start.heightMslM;
        moveAir(0.0);
        pitch = trimAngleOfAttack(params);
        // The given speed is through the air: over the ground the air's own velocity adds.
        const Vec3 nose = Quaternion::fromProgramEuler({0.0, 0.0, yaw}).toEarth({-1.0, 0.0, 0.0});
        velocity = start.airspeedMs * nose + airVelocity;
        throttle = std::clamp((trimThrottleUs(params) - params.throttleOffUs) /
                                  (params.throttleFullUs - params.throttleOffUs),
                              0.0, 1.0);
    } else {
        position.z = start.groundHeightMslM;
        moveAir(0.0);
    }
    attitude = Quaternion::fromProgramEuler({0.0, pitch, yaw});
    updateTruth({0.0, 0.0, 0.0});
}

void Airframe::setOutputs(const Pulses& pulsesUs) {
    elevator.command(pulsesUs[kElevatorOutput]);
    rudder.command(pulsesUs[kRudderOutput]);
    leftAileron.command(pulsesUs[kLeftAileronOutput]);
    rightAileron.command(pulsesUs[kRightAileronOutput]);
    const double motor = pulsesUs[kMotorOutput];
    if (motor > 0.0) {
        motorCommand = std::clamp(
            (motor - params.throttleOffUs) / (params.throttleFullUs - params.throttleOffUs), 0.0,
            1.0);
        motorCommanded = true;
    }
}

void Airframe::step(double dt) {
    moveSurfacesAndMotor(dt);
    moveAir(dt);
    if (parked()) {
        rate = {};  // a knock on a parked aircraft goes into the ground
        holdOnGround();
        time += dt;
        lastAcceleration = {};
        updateTruth(lastAcceleration);
        return;
    }
    const Loads acting = loads();
    rotate(acting.moment, dt);

    // Translation in the earth frame.
    const Vec3 gravity{0.0, 0.0, -kGravity};
    Vec3 acceleration = (1.0 / params.massKg) * attitude.toEarth(acting.force) + gravity;
    if (onGround) {
        acceleration = rollOnGround(acceleration, dt);
    }
    const Vec3 before = velocity;
    velocity += dt * acceleration;
    position += dt * velocity;
    attitude = attitude.integrated(rate, dt);

    if (!onGround && position.z <= origin.groundHeightMslM) {
        onGround = true;  // touchdown
        position.z = origin.groundHeightMslM;
        velocity.z = std::max(velocity.z, 0.0);
    }
    if (onGround) {
        holdOnGround();
    }
    time += dt;
    lastAcceleration = (1.0 / dt) * (velocity - before);
    updateTruth(lastAcceleration);
}

bool Airframe::parked() const {
    // Standing still, the wheels (and the hand that holds a model at the start) keep the
    // aircraft where it is until the propeller pulls harder than rolling friction holds: a
    // breeze on the field moves nothing. In calm air the forces come to the same.
    if (!onGround || std::hypot(velocity.x, velocity.y) >= kStandstillSpeedMs) {
        return false;
    }
    return params.maxThrustN * throttle <= params.rollingFriction * params.massKg * kGravity;
}

void Airframe::moveSurfacesAndMotor(double dt) {
    elevator.step(dt);
    leftAileron.step(dt);
    rightAileron.step(dt);
    rudder.step(dt);
    if (motorCommanded) {
        throttle += (motorCommand - throttle) * std::min(1.0, dt / kMotorTimeConstantS);
    }
}

void Airframe::moveAir(double dt) {
    const double height = position.z - origin.groundHeightMslM;
    const double airspeed = norm(velocity - airVelocity);
    airVelocity = weather.steadyWindAt(time) +
                  turbulence.step(weather.gustIntensityAt(time), height, airspeed, dt);
}

Airframe::Loads Airframe::loads() const {
    // Air data in the aerodynamic axes.
    const Vec3 air = flip(attitude.toBody(velocity - airVelocity));
    const double speed = norm(air);
    Loads acting;
    // The coefficients describe air from ahead, as in flight and on the take-off run. Air from
    // abeam or behind reaches only an aircraft standing or rolling slowly on the field, where
    // the wheels take what the breeze does to it.
    if (speed > kMinimumAeroSpeedMs && air.x > kMinimumAeroSpeedMs) {
        acting = aerodynamicLoads(air, speed);
    }
    const double forwardSpeed = std::max(air.x, 0.0);
    const double thrust =
        params.maxThrustN * throttle * std::max(0.0, 1.0 - forwardSpeed / params.propellerSpeedMs);
    acting.force.x -= thrust;  // the propeller pulls the nose, along -x
    return acting;
}

Airframe::Loads Airframe::aerodynamicLoads(const Vec3& air, double speed) const {
    const double density = StandardAtmosphere::densityKgM3(position.z);
    const double alpha = std::atan2(air.z, air.x);
    const double beta = std::asin(clampUnit(air.y / speed));
    const double dynamicPressure = 0.5 * density * speed * speed;
    const double qs = dynamicPressure * params.wingAreaM2;
    const double liftCoefficient =
        std::clamp(params.cl0 + params.clAlpha * alpha, -params.clMax, params.clMax);
    const double dragCoefficient =
        params.cd0 + params.inducedDragK * liftCoefficient * liftCoefficient;
    const double lift = qs * liftCoefficient;
    const double drag = qs * dragCoefficient;
    const Vec3 aeroForce{-drag * std::cos(alpha) + lift * std::sin(alpha),
                         qs * params.cyBeta * beta,
                         -drag * std::sin(alpha) - lift * std::cos(alpha)};

    const Vec3 aeroRate = flip(rate);
    const double pHat = aeroRate.x * params.spanM / (2.0 * speed);
    const double qHat = aeroRate.y * params.chordM / (2.0 * speed);
    const double rHat = aeroRate.z * params.spanM / (2.0 * speed);
    const double aileron = (leftAileron.angle() - rightAileron.angle()) / 2.0;
    const double rollCoefficient = params.clBeta * beta + params.clP * pHat +
                                   params.clRPerLiftCoefficient * liftCoefficient * rHat +
                                   params.clAileron * aileron;
    const double pitchCoefficient =
        cm0 + params.cmAlpha * alpha + params.cmQ * qHat + params.cmElevator * elevator.angle();
    const double yawCoefficient = params.cnBeta * beta + params.cnR * rHat + params.cnP * pHat +
                                  params.cnRudder * rudder.angle() + params.cnAileron * aileron;
    const Vec3 aeroMoment{qs * params.spanM * rollCoefficient,
                          qs * params.chordM * pitchCoefficient,
                          qs * params.spanM * yawCoefficient};
    return {flip(aeroForce), flip(aeroMoment)};
}

void Airframe::rotate(const Vec3& moment, double dt) {
    // I dω/dt = M - ω × Iω, with the x-z product of inertia.
    const Vec3 momentum{params.ixx * rate.x - params.ixz * rate.z, params.iyy * rate.y,
                        -params.ixz * rate.x + params.izz * rate.z};
    const Vec3 rhs = moment - cross(rate, momentum);
    const double det = params.ixx * params.izz - params.ixz * params.ixz;
    const Vec3 angularAcceleration{(params.izz * rhs.x + params.ixz * rhs.z) / det,
                                   rhs.y / params.iyy,
                                   (params.ixz * rhs.x + params.ixx * rhs.z) / det};
    rate += dt * angularAcceleration;
}

Vec3 Airframe::rollOnGround(Vec3 acceleration, double dt) {
    if (acceleration.z > 0.0) {
        onGround = false;  // the wing carries the aircraft
        return acceleration;
    }
    // The wheels carry the weight the wing does not, roll only along the nose and resist with
    // rolling friction; at a standstill friction holds up to its limit.
    const double normalPerMass = -acceleration.z;
    acceleration.z = 0.0;
    velocity.z = std::max(velocity.z, 0.0);
    Vec3 nose = attitude.toEarth({-1.0, 0.0, 0.0});
    nose.z = 0.0;
    nose = (1.0 / norm(nose)) * nose;
    const double along = dot(velocity, nose);
    double push = dot(acceleration, nose);
    const double friction = params.rollingFriction * normalPerMass;
    if (std::fabs(along) < kStandstillSpeedMs && std::fabs(push) <= friction) {
        push = 0.0;
    } else {
        push -= along >= 0.0 ? friction : -friction;
    }
    velocity = along * nose + Vec3{0.0, 0.0, velocity.z};
    if (along > 0.0 && along + push * dt < 0.0) {
        return (-along / dt) * nose;  // friction stops, it does not reverse
    }
    return push * nose;
}

void Airframe::holdOnGround() {
    // The undercarriage keeps the wings level and the heading, and lets the nose rise only as
    // far as the tail allows.
    position.z = origin.groundHeightMslM;
    EulerAngles e = attitude.toProgramEuler();
    e.roll = 0.0;
    rate.x = 0.0;
    rate.z = 0.0;
    if (e.pitch <= 0.0) {
        e.pitch = 0.0;
        rate.y = std::max(rate.y, 0.0);
    } else if (e.pitch >= params.groundPitchMaxRad) {
        e.pitch = params.groundPitchMaxRad;
        rate.y = std::min(rate.y, 0.0);
    }
    attitude = Quaternion::fromProgramEuler(e);
}

void Airframe::kickBodyRate(const Vec3& deltaRadPerS) {
    rate += deltaRadPerS;
}

void Airframe::offsetAttitude(double rollRad, double pitchRad) {
    EulerAngles e = attitude.toProgramEuler();
    e.roll += rollRad;
    e.pitch = std::clamp(e.pitch + pitchRad, -kPi / 2.0, kPi / 2.0);
    attitude = Quaternion::fromProgramEuler(e);
    updateTruth(lastAcceleration);
}

void Airframe::updateTruth(const Vec3& acceleration) {
    AirframeTruth t;
    t.timeS = time;
    t.attitude = attitude;
    t.euler = attitude.toProgramEuler();
    t.bodyRate = rate;
    t.specificForce = attitude.toBody(acceleration - Vec3{0.0, 0.0, -kGravity});
    t.positionM = position;
    t.velocityMs = velocity;
    const double north = -position.x;
    const double east = position.y;
    t.latitudeDeg = origin.latitudeDeg + north / kEarthRadiusM / kDegToRad;
    t.longitudeDeg = origin.longitudeDeg +
                     east / (kEarthRadiusM * std::cos(origin.latitudeDeg * kDegToRad)) / kDegToRad;
    t.heightMslM = position.z;
    t.heightAboveGroundM = position.z - origin.groundHeightMslM;
    t.airVelocityMs = airVelocity;
    const Vec3 air = velocity - airVelocity;
    t.airspeedMs = norm(air);
    t.sideslipRad = t.airspeedMs > kMinimumAeroSpeedMs
                        ? std::asin(clampUnit(attitude.toBody(air).y / t.airspeedMs))
                        : 0.0;
    t.groundSpeedMs = std::hypot(velocity.x, velocity.y);
    t.climbRateMs = velocity.z;
    const Vec3 nose = attitude.toEarth({-1.0, 0.0, 0.0});
    double heading = std::atan2(nose.y, -nose.x) / kDegToRad;
    if (heading < 0.0) {
        heading += 360.0;
    }
    t.headingDeg = heading;
    double track = std::atan2(velocity.y, -velocity.x) / kDegToRad;
    if (track < 0.0) {
        track += 360.0;
    }
    t.groundTrackDeg = track;
    t.onGround = onGround;
    t.elevatorRad = elevator.angle();
    t.aileronLeftRad = leftAileron.angle();
    t.aileronRightRad = rightAileron.angle();
    t.rudderRad = rudder.angle();
    t.throttle = throttle;
    current = t;
}

void Airframe::writeTo(WorldState& world) const {
    world.specificForce = current.specificForce;
    world.angularRate = current.bodyRate;
    // Earth frame x south, y east, z up.
    world.magneticField = attitude.toBody({-kFieldNorthUt, 0.0, -kFieldDownUt});
    world.pressureMbar = StandardAtmosphere::pressureMbar(current.heightMslM);
    world.temperatureC = StandardAtmosphere::temperatureC(current.heightMslM);
    GnssFix& fix = world.gnss;
    fix.latitudeDeg = current.latitudeDeg;
    fix.longitudeDeg = current.longitudeDeg;
    fix.heightMslM = current.heightMslM;
    fix.heightEllipsoidM = current.heightMslM + kGeoidSeparationM;
    fix.horizontalAccuracyM = kHorizontalAccuracyM;
    fix.verticalAccuracyM = kVerticalAccuracyM;
    fix.velocityNorthMs = -current.velocityMs.x;
    fix.velocityEastMs = current.velocityMs.y;
    fix.velocityDownMs = -current.velocityMs.z;
    fix.speedAccuracyMs = kSpeedAccuracyMs;
    fix.fixType = kFix3d;
    fix.statusFlags = kFixOkWeekAndTimeValid;
    fix.timeOfWeekMs = static_cast<uint32_t>(
        (kStartTimeOfWeekMs + static_cast<uint64_t>(time * 1000.0)) % kWeekMs);
}

}  // namespace sim
