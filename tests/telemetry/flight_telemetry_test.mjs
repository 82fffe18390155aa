// Flies halvane-sim with telemetry to a port on the loopback, decodes every datagram with
// node-mavlink (an implementation nobody here wrote) and holds the messages against the
// program's own logs of the same run; meanwhile plays a ground station.
//
//   node flight_telemetry_test.mjs HALVANE_SIM SCENARIO WORK_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { PassThrough } from 'node:stream';
let nodeMavlink;
try {
  nodeMavlink = await import('node-mavlink');
} catch (error) {
  console.error(`node-mavlink is missing (${error.code}): run scripts/ensure-deps.sh`);
  process.exit(1);
}
const {
  MavLinkPacketSplitter, MavLinkPacketParser, MavLinkProtocolV2, minimal, common, standard,
  MavLinkData, MavLinkPacketField, registerCustomMessageMagicNumber, x25crc,
} = nodeMavlink;

// PROTOCOL_VERSION is not in the installed message set: its layout as MAVLink defines it, and
// its CRC_EXTRA computed from that layout by MAVLink's own rule (name, then each field's type,
// name and array length), not taken from our side.
const protocolVersionFields = [
  ['version', 'uint16_t', 0, 2], ['min_version', 'uint16_t', 2, 2],
  ['max_version', 'uint16_t', 4, 2], ['spec_version_hash', 'uint8_t', 6, 1, 8],
  ['library_version_hash', 'uint8_t', 14, 1, 8],
];
class ProtocolVersion extends MavLinkData {}
ProtocolVersion.MSG_ID = 300;
ProtocolVersion.MSG_NAME = 'PROTOCOL_VERSION';
ProtocolVersion.PAYLOAD_LENGTH = 22;
ProtocolVersion.MAGIC_NUMBER = (() => {
  const text = `PROTOCOL_VERSION ${protocolVersionFields.map(([name, type, , , length]) =>
    `${type} ${name} ${length ? String.fromCharCode(length) : ''}`).join('')}`;
  const crc = x25crc(Buffer.from(text));
  return (crc & 0xff) ^ (crc >> 8);
})();
ProtocolVersion.FIELDS = protocolVersionFields.map(([name, type, offset, size, length]) =>
  new MavLinkPacketField(name, name.replace(/_(.)/g, (_, c) => c.toUpperCase()), offset, false,
    size, length ? `${type}[]` : type, '', length));
registerCustomMessageMagicNumber('300', ProtocolVersion.MAGIC_NUMBER);

const [simBinary, scenario, workDir] = process.argv.slice(2);
const durationS = 15;
const REGISTRY = {
  ...minimal.REGISTRY, ...standard.REGISTRY, ...common.REGISTRY, 300: ProtocolVersion,
};

fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });

// ---- the ground station's side of the link

const station = dgram.createSocket('udp4');
const stranger = dgram.createSocket('udp4');  // another port: not the target
const received = [];  // { name, data, at }
let datagrams = 0;
let vehicle = null;  // where the program sends from
let vehicleSystem = 0;  // the system id it sends as

const input = new PassThrough();
const splitter = new MavLinkPacketSplitter();
const decoded = input.pipe(splitter).pipe(new MavLinkPacketParser());
decoded.on('data', (packet) => {
  const clazz = REGISTRY[packet.header.msgid];
  if (!clazz) {
    received.push({ name: `unknown ${packet.header.msgid}`, data: null, at: packet.at });
    return;
  }
  vehicleSystem = vehicleSystem || packet.header.sysid;
  received.push({
    name: clazz.MSG_NAME,
    data: packet.protocol.data(packet.payload, clazz),
    header: packet.header,
    at: process.hrtime.bigint(),
  });
});

station.on('message', (message, from) => {
  datagrams += 1;
  vehicle = vehicle ?? from;
  input.write(message);
});

const protocol = new MavLinkProtocolV2(255, 190);  // a ground station's ids
let sequence = 0;
function frame(message) {
  sequence = (sequence + 1) & 0xff;
  return protocol.serialize(message, sequence);
}
function sendFrom(socket, message) {
  socket.send(frame(message), vehicle.port, vehicle.address);
}

await new Promise((resolve) => station.bind(0, '127.0.0.1', resolve));
await new Promise((resolve) => stranger.bind(0, '127.0.0.1', resolve));
const port = station.address().port;

// ---- the flight

const sim = spawn(simBinary, [
  '--board', '2', '--scenario', scenario, '--duration', String(durationS),
  '--run-dir', workDir, '--progress', '0', '--telemetry', `udp:127.0.0.1:${port}`,
  '--estimator', 'aided',
], { stdio: ['ignore', 'pipe', 'inherit'] });
let simOutput = '';
sim.stdout.on('data', (chunk) => { simOutput += chunk; });

const byName = (name) => received.filter((m) => m.name === name);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, test, ms = 8000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (test()) return;
    await sleep(20);
  }
  const seen = {};
  for (const m of received) seen[m.name] = (seen[m.name] ?? 0) + 1;
  assert.fail(`timed out waiting for ${what}; received ${JSON.stringify(seen)}`);
}

// Play a ground station once the program flies.
await until('an ACTIVE heartbeat', () =>
  byName('HEARTBEAT').some((m) => m.data.systemStatus === minimal.MavState.ACTIVE), 20000);

const list = new common.ParamRequestList();
list.targetSystem = vehicleSystem;
list.targetComponent = 1;
sendFrom(station, list);
await until('the parameter list', () => {
  const values = byName('PARAM_VALUE');
  return values.length > 0 && values.length >= values[0].data.paramCount;
});
const parameterCount = byName('PARAM_VALUE')[0].data.paramCount;

const set = new common.ParamSet();
set.targetSystem = vehicleSystem;
set.targetComponent = 1;
set.paramId = 'ROLL_GAIN_P';
set.paramValue = 5;
set.paramType = common.MavParamType.REAL32;
sendFrom(station, set);

const missions = new common.MissionRequestList();
missions.targetSystem = vehicleSystem;
missions.targetComponent = 1;
sendFrom(station, missions);

const version = new common.CommandLong();
version.targetSystem = vehicleSystem;
version.targetComponent = 1;
version.command = common.MavCmd.REQUEST_MESSAGE;
version._param1 = 148;  // AUTOPILOT_VERSION
sendFrom(station, version);

// QGroundControl's connect sequence asks these; MAVProxy asks for home.
function requestMessage(id, param2 = 0) {
  const request = new common.CommandLong();
  request.targetSystem = vehicleSystem;
  request.targetComponent = 1;
  request.command = common.MavCmd.REQUEST_MESSAGE;
  request._param1 = id;
  request._param2 = param2;
  return request;
}
sendFrom(station, requestMessage(300));  // PROTOCOL_VERSION
sendFrom(station, requestMessage(common.AvailableModes.MSG_ID));
const askHome = new common.CommandLong();
askHome.targetSystem = vehicleSystem;
askHome.targetComponent = 1;
askHome.command = common.MavCmd.GET_HOME_POSITION;
sendFrom(station, askHome);

const arm = new common.CommandLong();
arm.targetSystem = vehicleSystem;
arm.targetComponent = 1;
arm.command = common.MavCmd.COMPONENT_ARM_DISARM;
arm._param1 = 1;
sendFrom(station, arm);

// From another port: must change nothing and get no answer.
sendFrom(stranger, list);

await until('the answers', () => byName('MISSION_COUNT').length > 0 &&
  byName('COMMAND_ACK').length >= 5 && byName('AUTOPILOT_VERSION').length > 0);

const answered = received.length;  // what the ground station's first requests brought

// Ordinary traffic of a ground station is no error; each datagram with a broken frame is one.
const errorsComm = () => byName('SYS_STATUS').at(-1).data.errorsComm;
async function nextStatus() {
  const seen = byName('SYS_STATUS').length;
  await until('a new SYS_STATUS', () => byName('SYS_STATUS').length >= seen + 2, 4000);
}
await nextStatus();
const errorsBefore = errorsComm();
const stationBeat = new minimal.Heartbeat();
stationBeat.type = minimal.MavType.GCS;
stationBeat.autopilot = minimal.MavAutopilot.INVALID;
stationBeat.mavlinkVersion = 3;
const timesync = new common.TimeSync();
timesync.ts1 = 12345n;
const missionAck = new common.MissionAck();
missionAck.targetSystem = vehicleSystem;
missionAck.targetComponent = 1;
const streams = new common.RequestDataStream();
streams.targetSystem = vehicleSystem;
streams.targetComponent = 1;
streams.reqStreamId = 1;  // raw sensors, at the rate they have
streams.reqMessageRate = 5;
streams.startStop = 1;
for (const message of [stationBeat, timesync, missionAck, streams]) sendFrom(station, message);
await nextStatus();
const errorsAfterTraffic = errorsComm();
const brokenFrame = frame(timesync);
brokenFrame[12] ^= 0x40;
const cutFrame = frame(missionAck).subarray(0, 9);
for (const datagram of [brokenFrame, cutFrame, Buffer.concat([brokenFrame, brokenFrame])]) {
  station.send(datagram, vehicle.port, vehicle.address);
}
await nextStatus();
const errorsAfterBroken = errorsComm();

// A bounded flood of requests from the ground station's own address: 2000 in two seconds.
const floodStart = process.hrtime.bigint();
const versionRequest = requestMessage(148);
for (let i = 0; i < 20; i += 1) {
  for (let j = 0; j < 100; j += 1) sendFrom(station, j % 2 === 0 ? list : versionRequest);
  await sleep(100);
}
const floodEnd = process.hrtime.bigint();

const exitCode = await new Promise((resolve) => sim.on('exit', (code) => resolve(code)));
await sleep(200);
station.close();
stranger.close();
assert.equal(exitCode, 0, 'halvane-sim ends well');

// ---- what came, against what the logs say

let failures = 0;
let checks = 0;
function check(name, body) {
  checks += 1;
  try {
    body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL ${name}\n     ${error.message.split('\n').join('\n     ')}`);
  }
}

const outputDir = path.join(workDir, 'output');
const attitudeLog = fs.readFileSync(path.join(outputDir, 'AHRS_output_1.txt'), 'utf8')
  .split('\n').filter((line) => line.length > 0);
const controlLog = fs.readFileSync(path.join(outputDir, 'Control_output_1.txt'), 'utf8')
  .split('\n').filter((line) => line.length > 0);
const attitudeRows = attitudeLog.slice(1).map((line) => line.split('\t').map(Number));
const controlRows = controlLog.map((line) => line.split('\t').map(Number));

// The share of samples that equal some log line, field by field within the tolerance. Values
// that the program publishes one after another can be sampled between two passes, so a few
// samples may miss; a field in the wrong place or with the wrong sign misses every time.
function matchedShare(samples, rows, tolerance) {
  let matched = 0;
  for (const sample of samples) {
    if (rows.some((row) => sample.every((v, i) => Math.abs(v - row[i]) <= tolerance[i]))) {
      matched += 1;
    }
  }
  return samples.length === 0 ? 0 : matched / samples.length;
}

check('every datagram is one frame with a sound checksum', () => {
  assert.equal(splitter.invalidPackages, 0, 'frames with a bad checksum');
  assert.equal(received.length, datagrams);
  assert.ok(received.every((m) => !m.name.startsWith('unknown')), 'unknown message ids');
  assert.ok(received.every((m) => m.header.magic === 0xfd), 'MAVLink 2 frames');
  // halvane-sim gives each run folder a system id of its own, never 1 (a real aircraft's)
  // nor 255 (the ground stations').
  assert.ok(vehicleSystem >= 2 && vehicleSystem <= 254, `system id ${vehicleSystem}`);
  assert.ok(received.every((m) => m.header.sysid === vehicleSystem && m.header.compid === 1));
  const sequences = received.map((m) => m.header.seq);
  const gaps = sequences.slice(1).filter((s, i) => s !== ((sequences[i] + 1) & 0xff));
  assert.ok(gaps.length <= 2, `sequence numbers run on (${gaps.length} gaps on the loopback)`);
});

check('the logs keep their formats with telemetry on', () => {
  assert.equal(attitudeLog[0], 'time ROLL PITCH YAW | p q r(calibrated) | ax ay az | gx gy gz | '
    + 'mx my mz | ax2 ay2 az2 | gx2 gy2 gz2 | mx2 my2 mz2 | barometer | lat long l_acc h_ell h_msa h_acc');
  const attitudeLine = /^-?\d+\.\d{6}(\t-?\d+\.\d{6}){32}$/;
  assert.ok(attitudeLog.slice(1).every((line) => attitudeLine.test(line)), 'attitude lines');
  const f4 = '-?\\d+\\.\\d{4}';
  const controlLine = new RegExp(`^${f4}\\t-?\\d+\\t-?\\d+\\t${f4}\\t${f4}(\\t-?\\d+){7}$`);
  assert.ok(controlLog.every((line) => controlLine.test(line)), 'control lines');
  assert.ok(attitudeRows.length > 1000 && controlRows.length > 1000);
});

// Rates over the flight, from the arrival times.
const expectedHz = {
  HEARTBEAT: 1, SYS_STATUS: 1, SYSTEM_TIME: 1, ATTITUDE: 25, SCALED_IMU: 5, SCALED_IMU2: 5,
  SCALED_PRESSURE: 5, GPS_RAW_INT: 5, GLOBAL_POSITION_INT: 5, RC_CHANNELS: 5,
  SERVO_OUTPUT_RAW: 5, VFR_HUD: 5, EXTENDED_SYS_STATE: 1, BATTERY_STATUS: 1,
};
check('each message comes at its rate within 10 %', () => {
  const problems = [];
  for (const [name, hz] of Object.entries(expectedHz)) {
    const times = byName(name).map((m) => Number(m.at) / 1e9);
    const span = times[times.length - 1] - times[0];
    const rate = (times.length - 1) / span;
    if (!(Math.abs(rate - hz) <= 0.1 * hz) || span < 10) {
      problems.push(`${name}: ${rate.toFixed(2)} Hz over ${span.toFixed(1)} s, wanted ${hz}`);
    }
  }
  assert.deepEqual(problems, []);
});

check('HEARTBEAT: a fixed wing, standby before the loops, active after, mode from the switch', () => {
  const beats = byName('HEARTBEAT').map((m) => m.data);
  assert.ok(beats.every((b) => b.type === minimal.MavType.FIXED_WING &&
    b.autopilot === minimal.MavAutopilot.GENERIC && b.mavlinkVersion === 3));
  const states = beats.map((b) => b.systemStatus);
  const firstActive = states.indexOf(minimal.MavState.ACTIVE);
  assert.ok(firstActive > 0, 'standby first');
  assert.ok(states.slice(0, firstActive).every((s) => s === minimal.MavState.STANDBY));
  assert.ok(states.slice(firstActive).every((s) => s === minimal.MavState.ACTIVE));
  // Manual, then stabilised while the switch is up (8 s to 12 s), then manual again.
  const stabilise = minimal.MavModeFlag.STABILIZE_ENABLED;
  const modes = beats.map((b) => ((b.baseMode & stabilise) !== 0 ? 'S' : 'M'));
  assert.ok(beats.every((b) => ((b.baseMode & stabilise) !== 0) === (b.customMode === 2)));
  assert.match(modes.join(''), /^M+S+M+$/);
  const stabilised = modes.filter((m) => m === 'S').length;
  assert.ok(stabilised >= 3 && stabilised <= 5, `${stabilised} stabilised heartbeats`);
  // The control log shows the same switch.
  const switchUp = controlRows.filter((row) => row[8] > 1499).length;
  assert.ok(Math.abs(switchUp / controlRows.length - 4 / durationS) < 0.05);
});

check('ATTITUDE is the estimate of the log in MAVLink axes', () => {
  // Program: roll right wing down, pitch nose up, yaw nose left; p about the aft axis, r about
  // up. MAVLink: the same roll and pitch, yaw nose right, rates about forward, right, down.
  const samples = byName('ATTITUDE').map((m) => m.data)
    .filter((a) => a.roll !== 0 || a.pitch !== 0)
    .map((a) => [a.roll, a.pitch, -a.yaw, -a.rollspeed, a.pitchspeed, -a.yawspeed]);
  assert.ok(samples.length > 200, `${samples.length} samples`);
  const rows = attitudeRows.map((row) => row.slice(1, 7));
  const share = matchedShare(samples, rows, Array(6).fill(1.5e-6));
  assert.ok(share >= 0.9, `${(share * 100).toFixed(1)} % of the samples are in the log`);
});

check('SCALED_IMU and SCALED_IMU2 are the sensors of the log, in mG, mrad/s, mgauss', () => {
  for (const [name, first] of [['SCALED_IMU', 7], ['SCALED_IMU2', 16]]) {
    // Before the attitude loop's first pass the sensors read nothing.
    const samples = byName(name).map((m) => m.data).filter((s) => s.zacc !== 0).map((s) => [
      -s.xacc, s.yacc, -s.zacc, -s.xgyro, s.ygyro, -s.zgyro, -s.xmag, s.ymag, -s.zmag]);
    const rows = attitudeRows.map((row) => {
      const v = row.slice(first, first + 9);
      return [...v.slice(0, 3).map((a) => (a / 9.80665) * 1000),
        ...v.slice(3, 6).map((g) => g * 1000), ...v.slice(6, 9).map((b) => b * 10)];
    });
    const share = matchedShare(samples, rows, [0.51, 0.51, 0.51, 0.51, 0.51, 0.51, 0.51, 0.51, 0.51]);
    assert.ok(share >= 0.9, `${name}: ${(share * 100).toFixed(1)} % in the log`);
    assert.ok(samples.some((s) => Math.abs(s[2] - 1000) < 100), `${name}: 1 g up at rest`);
  }
});

check('SCALED_PRESSURE is the barometer of the log', () => {
  const samples = byName('SCALED_PRESSURE').map((m) => m.data)
    .map((s) => [s.pressAbs, s.temperature / 100]).filter((s) => s[0] !== 0);
  const rows = attitudeRows.map((row) => [row[25], row[26]]);
  // The barometer renews faster than the log's lines, so not every value reaches the log.
  const share = matchedShare(samples, rows, [1e-3, 0.0051]);
  assert.ok(share >= 0.5, `${(share * 100).toFixed(1)} % in the log`);
  assert.ok(samples.every((s) => s[0] > 900 && s[0] < 1100));
});

check('GPS_RAW_INT is the satellite fix of the log, with a 3D fix in flight', () => {
  const fixes = byName('GPS_RAW_INT').map((m) => m.data).filter((g) => g.lat !== 0);
  assert.ok(fixes.length > 40);
  assert.ok(fixes.slice(-20).every((g) => g.fixType === common.GpsFixType.GPS_FIX_TYPE_3D_FIX));
  const f = Math.fround;
  const samples = fixes.map((g) => [f(g.lat / 1e7), f(g.lon / 1e7), f(g.hAcc / 1000),
    f(g.altEllipsoid / 1000), f(g.alt / 1000), f(g.vAcc / 1000)]);
  const rows = attitudeRows.filter((row) => row[27] !== 0).map((row) => row.slice(27, 33));
  // The satellite thread clears its values when a read brings no fix, often before the next
  // log line; the fixes that reach the log must be the ones sent.
  const share = matchedShare(samples, rows, [1.5e-6, 1.5e-6, 1.5e-6, 1.5e-6, 1.5e-6, 1.5e-6]);
  assert.ok(share >= 0.6, `${(share * 100).toFixed(1)} % in the log`);
  const global = byName('GLOBAL_POSITION_INT').map((m) => m.data).filter((g) => g.lat !== 0);
  assert.ok(global.every((g) => fixes.some((x) => x.lat === g.lat && x.lon === g.lon)));
});

check('RC_CHANNELS and SERVO_OUTPUT_RAW are the control log\'s readings and commands', () => {
  const channels = byName('RC_CHANNELS').map((m) => m.data)
    .filter((c) => c.chan1Raw !== 0)
    .map((c) => [c.chan1Raw, c.chan2Raw, c.chan3Raw, c.chan4Raw, c.chan5Raw, c.chan6Raw]);
  const readings = controlRows.map((row) => [row[5], row[7], row[1], row[2], row[8], row[6]]);
  const exact = Array(6).fill(0);
  assert.ok(matchedShare(channels, readings, exact) >= 0.9, 'RC readings');
  const servos = byName('SERVO_OUTPUT_RAW').map((m) => m.data).filter((s) => s.servo1Raw !== 0)
    .map((s) => [s.servo1Raw, s.servo2Raw, s.servo3Raw, s.servo4Raw, s.servo7Raw]);
  const commands = controlRows.map((row) => [row[11], row[2], row[9], row[10], row[1]]);
  assert.ok(matchedShare(servos, commands, Array(5).fill(0)) >= 0.9, 'output commands');
  assert.ok(channels.length > 40 && servos.length > 40);
});

check('SYS_STATUS: the sensors present, enabled and healthy in flight', () => {
  const S = common.MavSysStatusSensor;
  const wanted = S.SENSOR_3D_GYRO | S.SENSOR_3D_ACCEL | S.SENSOR_3D_MAG | S.SENSOR_3D_GYRO2
    | S.SENSOR_3D_ACCEL2 | S.SENSOR_3D_MAG2 | S.SENSOR_ABSOLUTE_PRESSURE | S.SENSOR_GPS
    | S.SENSOR_RC_RECEIVER | S.SENSOR_MOTOR_OUTPUTS;
  const last = byName('SYS_STATUS').at(-1).data;
  assert.equal((last.onboardControlSensorsPresent & wanted) >>> 0, wanted >>> 0);
  assert.equal((last.onboardControlSensorsEnabled & wanted) >>> 0, wanted >>> 0);
  assert.equal((last.onboardControlSensorsHealth & wanted) >>> 0, wanted >>> 0);
});

check('STATUSTEXT carries the program\'s console lines', () => {
  const texts = byName('STATUSTEXT').map((m) => m.data.text);
  for (const line of ['1', 'Selected: MPU9250', 'Selected: LSM9DS1', 'MOTOR OFF',
    'Ublox test OK', 'Beginning Gyro calibration...']) {
    assert.ok(texts.includes(line), `"${line}" sent`);
    assert.ok(simOutput.split('\n').includes(line), `"${line}" still on the console`);
  }
  const offsets = texts.find((t) => t.startsWith('Offsets are: '));
  assert.ok(offsets && simOutput.includes(`${offsets}\n`));
});

check('a ground station: the parameter list, read-only PARAM_SET, empty missions, commands', () => {
  const before = received.slice(0, answered);
  const values = before.filter((m) => m.name === 'PARAM_VALUE').map((m) => m.data);
  const listed = values.slice(0, parameterCount);
  assert.deepEqual(listed.map((v) => v.paramIndex), [...Array(parameterCount).keys()]);
  const named = Object.fromEntries(listed.map((v) => [v.paramId, v.paramValue]));
  assert.equal(named.PITCH_GAIN_P, 200);
  assert.equal(named.ROLL_GAIN_D, -35);
  assert.equal(named.TLM_ATT_HZ, 25);
  // PARAM_SET: the unchanged value and a status text; the stranger's list got nothing.
  const after = values.slice(parameterCount);
  assert.equal(after.length, 1, 'one PARAM_VALUE after the list');
  assert.equal(after[0].paramId, 'ROLL_GAIN_P');
  assert.equal(after[0].paramValue, 100);
  assert.ok(byName('STATUSTEXT').some((m) => /read-only/i.test(m.data.text)));
  const count = byName('MISSION_COUNT')[0].data;
  assert.equal(count.count, 0);
  assert.equal(count.targetSystem, 255);
  const acks = before.filter((m) => m.name === 'COMMAND_ACK').map((m) => m.data);
  assert.deepEqual(acks.map((a) => [a.command, a.result]), [
    [common.MavCmd.REQUEST_MESSAGE, common.MavResult.ACCEPTED],
    [common.MavCmd.REQUEST_MESSAGE, common.MavResult.ACCEPTED],
    [common.MavCmd.REQUEST_MESSAGE, common.MavResult.ACCEPTED],
    [common.MavCmd.GET_HOME_POSITION, common.MavResult.ACCEPTED],
    [common.MavCmd.COMPONENT_ARM_DISARM, common.MavResult.UNSUPPORTED]]);
  const version = byName('PROTOCOL_VERSION')[0].data;
  assert.deepEqual([version.version, version.minVersion, version.maxVersion], [200, 100, 200]);
  const capabilities = byName('AUTOPILOT_VERSION')[0].data.capabilities;
  assert.ok((capabilities & 8192n) !== 0n, 'MAVLink 2');
});

// The ground stations' own naming rules, as they are described (not our table): pymavlink's
// mode_string_v10 for a fixed wing, QGroundControl's generic plugin with the AVAILABLE_MODES
// it was sent.
const fixedWingModes = {
  0: 'MANUAL', 1: 'CIRCLE', 2: 'STABILIZE', 3: 'TRAINING', 4: 'ACRO', 5: 'FBWA', 6: 'FBWB',
  7: 'CRUISE', 8: 'AUTOTUNE', 10: 'AUTO', 11: 'RTL', 12: 'LOITER', 13: 'TAKEOFF', 15: 'GUIDED',
};
function mavproxyMode(beat) {
  if ((beat.baseMode & minimal.MavModeFlag.CUSTOM_MODE_ENABLED) === 0) {
    return `Mode(0x${beat.baseMode.toString(16).padStart(8, '0')})`;
  }
  return fixedWingModes[beat.customMode] ?? `Mode(${beat.customMode})`;
}
const offeredModes = Object.fromEntries(byName('AVAILABLE_MODES')
  .map((m) => [m.data.customMode, m.data.modeName]));
function qgcMode(beat) {
  if (beat.baseMode === 0) return 'PreFlight';
  if (beat.baseMode & minimal.MavModeFlag.CUSTOM_MODE_ENABLED) {
    return offeredModes[beat.customMode] ?? `Custom:0x${beat.customMode.toString(16)}`;
  }
  return 'flags';
}

check('the mode by name in MAVProxy and QGroundControl, through both phases', () => {
  assert.equal(byName('AVAILABLE_MODES').length, 2);
  const beats = byName('HEARTBEAT').map((m) => m.data);
  const names = (rule) => [...new Set(beats.map(rule))];
  assert.deepEqual(names(mavproxyMode), ['MANUAL', 'STABILIZE', 'MANUAL'].filter((n, i, a) =>
    a.indexOf(n) === i));
  assert.match(beats.map(mavproxyMode).map((n) => n[0]).join(''), /^M+S+M+$/);
  assert.match(beats.map(qgcMode).map((n) => n[0]).join(''), /^M+S+M+$/);
  assert.ok(beats.every((b) => qgcMode(b) === mavproxyMode(b)));
  // CURRENT_MODE follows each change: manual, stabilised, manual.
  assert.deepEqual(byName('CURRENT_MODE').map((m) => m.data.customMode), [0, 2, 0]);
});

// Where the aircraft truly was when a sample went out: the truth log counts from the run's
// start, the samples' boot time from the program's, so the offset between the two clocks is
// the one that lays the samples' positions best on the true path (a sum over every sample,
// so the receiver's noise averages out).
const truthLog = fs.readFileSync(path.join(outputDir, 'Truth_output_1.txt'), 'utf8')
  .split('\n').filter((line) => line.length > 0);
const truthColumns = truthLog[0].split('\t');
const truthRows = truthLog.slice(1).map((line) => line.split('\t').map(Number));
const column = (name) => truthColumns.indexOf(name);
const metresPerDegree = 6371000 * Math.PI / 180;
function truthRowAt(t) {
  const iT = column('time');
  let lo = 0;
  let hi = truthRows.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (truthRows[mid][iT] <= t) lo = mid; else hi = mid;
  }
  return lo;
}
function distanceToTruth(global, i) {
  const row = truthRows[i];
  const east = Math.cos(row[column('latitude')] * Math.PI / 180);
  return Math.hypot(global.lat / 1e7 - row[column('latitude')],
    (global.lon / 1e7 - row[column('longitude')]) * east) * metresPerDegree;
}
function clockOffset(globals) {
  let best = 0;
  let bestSum = Infinity;
  for (let offset = -3; offset <= 3; offset += 0.01) {
    const sum = globals.reduce((total, g) =>
      total + distanceToTruth(g, truthRowAt(g.timeBootMs / 1000 + offset)), 0);
    if (sum < bestSum) [best, bestSum] = [offset, sum];
  }
  return best;
}
function truthSpeed(i) {
  const [iT, iLat, iLon] = [column('time'), column('latitude'), column('longitude')];
  const a = truthRows[Math.max(0, i - 50)];
  const b = truthRows[Math.min(truthRows.length - 1, i + 50)];
  const east = Math.cos(a[iLat] * Math.PI / 180);
  return Math.hypot(b[iLat] - a[iLat], (b[iLon] - a[iLon]) * east) * metresPerDegree
    / (b[iT] - a[iT]);
}

check('VFR_HUD: ground speed and heading of the truth, airspeed 0, throttle in percent', () => {
  // Each VFR_HUD goes out right after the GLOBAL_POSITION_INT of the same fix.
  const pairs = [];
  received.forEach((m, i) => {
    if (m.name === 'VFR_HUD' && received[i - 1]?.name === 'GLOBAL_POSITION_INT') {
      pairs.push([received[i - 1].data, m.data]);
    }
  });
  const moving = pairs.filter(([, hud]) => hud.groundspeed > 5);
  assert.ok(moving.length > 20, `${moving.length} samples in flight`);
  const startHeading = truthRows[0][column('heading')];
  const offset = clockOffset(moving.map(([global]) => global));
  let compared = 0;
  const problems = [];
  for (const [global, hud] of moving) {
    const i = truthRowAt(global.timeBootMs / 1000 + offset);
    const speed = truthSpeed(i);
    // The ground track's fit stands for half a second back: while the speed changes fast (the
    // take-off run) it lags, until the receiver's own velocity is read.
    const change = (truthSpeed(Math.min(i + 100, truthRows.length - 1))
      - truthSpeed(Math.max(i - 100, 0))) / 1.0;
    if (Math.abs(change) > 1.0) continue;
    compared += 1;
    // The heading counts from the start until the estimator has a true one (docs).
    const heading = ((truthRows[i][column('heading')] - startHeading) % 360 + 360) % 360;
    const off = Math.abs(((hud.heading - heading) % 360 + 540) % 360 - 180);
    if (Math.abs(hud.groundspeed - speed) > 1.5 || off > 10) {
      problems.push(`${hud.groundspeed.toFixed(1)} m/s ${hud.heading}°, truth ${speed.toFixed(1)}`
        + ` m/s ${heading.toFixed(0)}°`);
    }
  }
  assert.ok(pairs.every(([, hud]) => hud.airspeed === 0 && hud.throttle >= 0
    && hud.throttle <= 100));
  assert.deepEqual(problems, []);
  assert.ok(compared > 20, `${compared} samples in steady flight`);
  assert.ok(pairs.some(([, hud]) => hud.throttle > 50), 'full throttle shows');
});

check('HOME_POSITION at the first 3D fix and when asked; GPS unknowns before it', () => {
  const firstFix = received.findIndex((m) => m.name === 'GPS_RAW_INT'
    && m.data.fixType === common.GpsFixType.GPS_FIX_TYPE_3D_FIX);
  const homes = received.map((m, i) => [m, i]).filter(([m]) => m.name === 'HOME_POSITION');
  assert.ok(homes.length >= 1 && firstFix > 0);
  const [home, at] = homes[0];
  const fix = received[firstFix].data;
  assert.ok(Math.abs(at - firstFix) < 40, 'home comes with the first fix');
  assert.ok(Math.hypot(home.data.latitude - fix.lat, home.data.longitude - fix.lon) < 200);
  for (const m of received.slice(0, firstFix).filter((x) => x.name === 'GPS_RAW_INT')) {
    assert.ok(m.data.fixType < common.GpsFixType.GPS_FIX_TYPE_2D_FIX);
    assert.deepEqual([m.data.eph, m.data.epv, m.data.vel, m.data.cog, m.data.satellitesVisible],
      [65535, 65535, 65535, 65535, 255]);
  }
  assert.ok(received.slice(0, firstFix).every((m) => m.name !== 'GLOBAL_POSITION_INT'));
});

check('battery: the virtual pack\'s voltage in SYS_STATUS and BATTERY_STATUS, armed once flying', () => {
  const status = byName('SYS_STATUS').at(-1).data;
  assert.ok(status.voltageBattery > 10500 && status.voltageBattery < 12700, `${status.voltageBattery} mV`);
  assert.equal(status.currentBattery, -1);
  const battery = byName('BATTERY_STATUS').at(-1).data;
  assert.ok(Math.abs(battery.voltages[0] - status.voltageBattery) < 50);
  assert.deepEqual(battery.voltages.slice(1), Array(9).fill(65535));
  assert.equal(battery.batteryRemaining, -1);
  const beats = byName('HEARTBEAT').map((m) => m.data);
  assert.ok(beats.at(-1).baseMode & minimal.MavModeFlag.SAFETY_ARMED, 'armed at the end');
  assert.ok(beats.filter((b) => b.systemStatus === minimal.MavState.STANDBY)
    .every((b) => (b.baseMode & minimal.MavModeFlag.SAFETY_ARMED) === 0), 'not before');
});

check('errors_comm: unchanged by ordinary traffic, one for each broken datagram', () => {
  assert.equal(errorsAfterTraffic, errorsBefore);
  assert.equal(errorsAfterBroken, errorsBefore + 3);
});

check('under a flood of requests ATTITUDE keeps its rate and the answers their budget', () => {
  const within = (m) => m.at >= floodStart && m.at <= floodEnd;
  const seconds = Number(floodEnd - floodStart) / 1e9;
  const attitudes = byName('ATTITUDE').filter(within).length;
  assert.ok(attitudes >= 0.9 * 25 * seconds, `${attitudes} in ${seconds.toFixed(2)} s`);
  assert.ok(byName('HEARTBEAT').filter(within).length >= Math.floor(seconds) - 1);
  const lists = byName('PARAM_VALUE').filter(within).length / parameterCount;
  assert.ok(lists <= 2 * seconds + 2, `${lists.toFixed(1)} parameter lists`);
  const versions = byName('AUTOPILOT_VERSION').filter(within).length;
  assert.ok(versions <= 50 * seconds + 50, `${versions} answers`);
});

// The telemetry log halvane-sim kept: each frame after its 8-byte big-endian time, every frame
// sound to node-mavlink, the same frames that came over the link, in order.
const tlog = fs.readFileSync(path.join(outputDir, 'Telemetry_1.tlog'));
const tlogFrames = [];
const tlogTimes = [];
for (let at = 0; at < tlog.length;) {
  assert.ok(at + 8 + 12 <= tlog.length, 'a whole record at the end');
  tlogTimes.push(tlog.readBigUInt64BE(at));
  const signedFrame = (tlog[at + 8 + 2] & 0x01) !== 0;
  const length = 12 + tlog[at + 8 + 1] + (signedFrame ? 13 : 0);
  tlogFrames.push(tlog.subarray(at + 8, at + 8 + length));
  at += 8 + length;
}
const tlogSplitter = new MavLinkPacketSplitter();
const tlogDecoded = [];
tlogSplitter.on('data', (buffer) => tlogDecoded.push(buffer));
for (const f of tlogFrames) tlogSplitter.write(f);
await sleep(100);

check('the telemetry log: every frame sound, the frames sent, at their times', () => {
  assert.equal(tlogSplitter.invalidPackages, 0, 'frames with a bad checksum');
  assert.equal(tlogDecoded.length, tlogFrames.length);
  assert.ok(tlogFrames.length >= received.length, `${tlogFrames.length} kept, ${received.length} came`);
  const seqs = new Set(received.map((m) => `${m.header.seq}:${m.header.msgid}`));
  const kept = tlogFrames.filter((f) => seqs.has(`${f[4]}:${f[7] | (f[8] << 8) | (f[9] << 16)}`));
  assert.ok(kept.length >= 0.99 * tlogFrames.length, 'the frames that came are the ones kept');
  const micros = tlogTimes.map(Number);
  assert.ok(micros.every((t, i) => i === 0 || t >= micros[i - 1]), 'times in order');
  const nowMicros = Date.now() * 1000;
  assert.ok(micros[0] > nowMicros - 120e6 && micros.at(-1) <= nowMicros, 'microseconds since 1970');
  assert.ok((micros.at(-1) - micros[0]) / 1e6 > durationS - 3, 'the whole flight');
});

console.log(`${checks - failures} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
