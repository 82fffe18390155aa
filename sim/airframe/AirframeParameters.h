// The aircraft the model flies: a small electric fixed-wing trainer of about 1.4 m span with
// a motor and propeller on the nose, elevator, rudder and one servo per aileron. Coefficients
// are the usual non-dimensional derivatives, taken in the aerodynamic axes (forward, right,
// down) where their signs are the textbook ones; the model turns them into the program's body
// axes.
#pragma once

namespace sim {

struct AirframeParameters {
    double massKg = 1.6;
    // Inertia about the program's body axes (x aft, y right, z up), kg m². The product of
    // inertia keeps its value in these axes: both x and z are reversed against forward-down.
    double ixx = 0.08;  // roll
    double iyy = 0.09;  // pitch
    double izz = 0.16;  // yaw
    double ixz = 0.005;

    double wingAreaM2 = 0.32;
    double spanM = 1.4;
    double chordM = 0.23;

    // Lift, drag and side force.
    double cl0 = 0.25;
    double clAlpha = 4.6;  // per rad
    double clMax = 1.2;    // the lift coefficient stops growing here (stall, without a break)
    double cd0 = 0.035;
    double inducedDragK = 0.055;
    double cyBeta = -0.35;

    // Pitching moment. cm0 is chosen so that the elevator at neutral trims the aircraft in
    // level flight at trimAirspeed (see Airframe::trimmedPitchMomentCoefficient).
    double trimAirspeedMs = 16.0;
    double cmAlpha = -1.0;
    double cmQ = -12.0;
    double cmElevator = -0.8;  // trailing edge down gives nose down

    // Rolling and yawing moments. A trainer's dihedral makes it spirally stable: let go in a
    // bank, it comes back to level within half a minute or so (about 8 s to halve the bank at
    // the trim speed), and its dutch roll is a lightly damped yaw-roll swing of about 1 s.
    // Spiral stability needs clBeta cnR > cnBeta clR (aerodynamic-axes signs), here
    // 0.012 > 0.0055 at the trim lift coefficient.
    double clBeta = -0.10;  // dihedral: a sideslip to the right rolls to the left
    double clP = -0.45;     // roll damping
    // Roll due to yaw rate: the outer wing moves faster and lifts more, so it grows with the
    // lift coefficient (a quarter of it for a straight wing by strip theory).
    double clRPerLiftCoefficient = 0.25;
    double clAileron = 0.25;  // per rad of (left minus right) trailing-edge-down deflection / 2
    double cnBeta = 0.07;     // weathercock stability
    double cnR = -0.12;       // yaw damping
    double cnP = -0.04;
    double cnRudder = 0.06;    // rudder trailing edge right gives nose right
    double cnAileron = -0.01;  // adverse yaw of the rolling aileron

    // Motor and propeller: static thrust at full throttle, falling linearly to none at the
    // propeller's pitch speed.
    double maxThrustN = 9.0;
    double propellerSpeedMs = 28.0;
    double throttleOffUs = 1090.0;
    double throttleFullUs = 1900.0;

    // Servos: travel either side of neutral and slew rate of the surface.
    double surfaceTravelRad = 0.436;  // 25 degrees
    double servoSlewRadPerS = 6.0;    // about 0.17 s per 60 degrees

    // Undercarriage: rolling friction, and the pitch range the wheels allow on the ground.
    double rollingFriction = 0.04;
    double groundPitchMaxRad = 0.26;
};

}  // namespace sim
