// Signed telemetry against node-mavlink's signing (an implementation nobody here wrote): the
// key that tools/halvane-key writes is the one node-mavlink derives from the passphrase, every
// frame halvane-sim sends carries a signature made with it, and only a PARAM_SET signed with
// it, at a timestamp not taken before, changes a writable parameter, which is then stored in
// the run folder's halvane.conf and in force after a restart; an unsigned one, one signed with
// another key and a replayed one (in the run and after a restart) change nothing.
//
//   node signed_telemetry_test.mjs HALVANE_SIM SCENARIO HALVANE_KEY WORK_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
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
  MavLinkPacketSplitter, MavLinkPacketParser, MavLinkProtocolV2, MavLinkPacketSignature,
  minimal, common, standard,
} = nodeMavlink;

const [simBinary, scenario, keyTool, workDir] = process.argv.slice(2);
const REGISTRY = { ...minimal.REGISTRY, ...standard.REGISTRY, ...common.REGISTRY };
const passphrase = 'a passphrase for the test flight';
const key = MavLinkPacketSignature.key(passphrase);
const otherKey = MavLinkPacketSignature.key('somebody else');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });
execFileSync(keyTool, [passphrase, workDir]);

let failures = 0;
function check(name, body) {
  try {
    body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL ${name}\n     ${error.message.split('\n').join('\n     ')}`);
  }
}

check('halvane-key writes the key node-mavlink derives, for its owner only', () => {
  const file = path.join(workDir, 'mavlink.key');
  assert.equal(fs.readFileSync(file, 'utf8'), `${key.toString('hex')}\n`);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
});

// One flight with a ground station on the loopback; play(station) runs once it flies.
async function fly(seconds, play) {
  const socket = dgram.createSocket('udp4');
  const received = [];
  const input = new PassThrough();
  const splitter = new MavLinkPacketSplitter();
  input.pipe(splitter).pipe(new MavLinkPacketParser()).on('data', (packet) => {
    const clazz = REGISTRY[packet.header.msgid];
    received.push({
      name: clazz ? clazz.MSG_NAME : `unknown ${packet.header.msgid}`,
      data: clazz ? packet.protocol.data(packet.payload, clazz) : null,
      signature: packet.signature,
      sysid: packet.header.sysid,
      at: process.hrtime.bigint(),
    });
  });
  let vehicle = null;
  socket.on('message', (message, from) => {
    vehicle = vehicle ?? from;
    input.write(message);
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const sim = spawn(simBinary, [
    '--board', '2', '--scenario', scenario, '--duration', String(seconds), '--run-dir', workDir,
    '--progress', '0', '--telemetry', `udp:127.0.0.1:${socket.address().port}`,
    '--system-id', '7',  // over the run folder's own
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
  const byName = (name) => received.filter((m) => m.name === name);
  const until = async (what, test, ms = 8000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (test()) return;
      await sleep(20);
    }
    assert.fail(`timed out waiting for ${what}`);
  };
  await until('a heartbeat', () => byName('HEARTBEAT').length > 0 && vehicle !== null, 20000);
  const send = (buffer) => socket.send(buffer, vehicle.port, vehicle.address);
  await play({ send, byName, until, received });
  const exitCode = await new Promise((resolve) => sim.on('exit', resolve));
  await sleep(100);
  socket.close();
  assert.equal(exitCode, 0, 'halvane-sim ends well');
  return { received, splitter };
}

// A ground station's frames: unsigned, or signed with a key on link 1 at a timestamp (ms).
const unsignedProtocol = new MavLinkProtocolV2(255, 190);
const signedProtocol = new MavLinkProtocolV2(255, 190, MavLinkProtocolV2.IFLAG_SIGNED);
let sequence = 0;
let clock = Date.now();
function paramSet(value, signingKey, id = 'TLM_ATT_HZ') {
  const set = new common.ParamSet();
  set.targetSystem = 7;
  set.targetComponent = 1;
  set.paramId = id;
  set.paramValue = value;
  set.paramType = common.MavParamType.REAL32;
  sequence = (sequence + 1) & 0xff;
  if (!signingKey) return unsignedProtocol.serialize(set, sequence);
  clock += 5;  // each a timestamp of its own
  return signedProtocol.sign(signedProtocol.serialize(set, sequence), 1, signingKey, clock);
}

let replayed = null;
let gainsSetAt = 0;
const first = await fly(12, async ({ send, byName, until }) => {
  const echoes = () => byName('PARAM_VALUE').filter((m) => m.data.paramId === 'TLM_ATT_HZ')
    .map((m) => m.data.paramValue);
  const expectEcho = async (count) => until(`PARAM_VALUE ${count}`, () => echoes().length >= count);
  send(paramSet(10));
  await expectEcho(1);
  send(paramSet(10, otherKey));
  await expectEcho(2);
  replayed = paramSet(10, key);
  send(replayed);
  await expectEcho(3);
  await sleep(300);
  send(paramSet(12, key));
  await expectEcho(4);
  send(replayed);
  await expectEcho(5);
  check('only the signed PARAM_SET changes, a replay of it does not', () => {
    assert.deepEqual(echoes(), [25, 25, 10, 12, 12]);
  });
  const texts = byName('STATUSTEXT').map((m) => m.data.text);
  check('each answer says what became of the change', () => {
    assert.ok(texts.some((t) => /TLM_ATT_HZ set to 12 and stored/.test(t)), texts.join(' | '));
    assert.ok(texts.filter((t) => /Read-only parameters: TLM_ATT_HZ unchanged/.test(t)).length >= 3);
  });
  const before = byName('ATTITUDE').length;
  await sleep(3000);
  const rate = (byName('ATTITUDE').length - before) / 3;
  check('the new rate is in force at once', () => assert.ok(Math.abs(rate - 12) <= 1.5, `${rate} Hz`));
  // The pitch gains to 0 before the stabilised phase (8 s to 12 s): no pitch correction then.
  const gainEchoes = () => byName('PARAM_VALUE').filter((m) => m.data.paramId.startsWith('PITCH_GAIN'))
    .map((m) => [m.data.paramId, m.data.paramValue]);
  send(paramSet(0, key, 'PITCH_GAIN_P'));
  send(paramSet(0, key, 'PITCH_GAIN_D'));
  await until('the gains echoed', () => gainEchoes().length >= 2);
  check('a signed gain is taken and echoed', () => {
    assert.deepEqual(gainEchoes(), [['PITCH_GAIN_P', 0], ['PITCH_GAIN_D', 0]]);
  });
  gainsSetAt = Date.now();
});
const firstRunStart = fs.statSync(path.join(workDir, 'output', 'Truth_output_1.txt')).birthtimeMs;

check('the next control passes fly with the new gains: no pitch correction when stabilised', () => {
  const lines = fs.readFileSync(path.join(workDir, 'output', 'Truth_output_1.txt'), 'utf8')
    .trim().split('\n');
  const names = lines[0].split('\t');
  const at = (name) => names.indexOf(name);
  const rows = lines.slice(1).map((line) => line.split('\t'));
  const stabilised = rows.filter((r) => Number(r[at('rc4')]) > 1499);
  assert.ok(stabilised.length > 400, `${stabilised.length} stabilised rows`);
  assert.ok(Number(stabilised[0][at('time')]) * 1000 > gainsSetAt - firstRunStart,
    'the gains were set before the stabilised phase');
  const corrected = stabilised.filter((r) => Number(r[at('out0')]) !== Number(r[at('rc1')]));
  assert.equal(corrected.length, 0, `${corrected.length} rows with a pitch correction`);
});

check('every frame is signed with the key, and sound', () => {
  assert.equal(first.splitter.invalidPackages, 0);
  assert.ok(first.received.length > 200);
  assert.ok(first.received.every((m) => m.sysid === 7), 'the system id asked for');
  assert.ok(first.received.every((m) => m.signature !== null && m.signature.matches(key)));
  assert.ok(first.received.every((m) => !m.signature.matches(otherKey)));
  const stamps = first.received.map((m) => m.signature.timestamp);
  assert.ok(stamps.every((t, i) => i === 0 || t > stamps[i - 1]), 'timestamps rise');
});

check('the change is stored in the run folder\'s halvane.conf', () => {
  const text = fs.readFileSync(path.join(workDir, 'halvane.conf'), 'utf8');
  assert.match(text, /^telemetry_attitude_hz = 12$/m);
  assert.match(text, /^pitch_gain_p = 0$/m);
  assert.match(text, /^pitch_gain_d = 0$/m);
});

// A restart: the stored value is in force, and the replayed frame still changes nothing.
await fly(10, async ({ send, byName, until }) => {
  const echoes = () => byName('PARAM_VALUE').filter((m) => m.data.paramId === 'TLM_ATT_HZ');
  send(replayed);
  await until('the answer', () => echoes().length >= 1);
  check('after a restart: the stored rate, and the replay refused', () => {
    assert.equal(echoes()[0].data.paramValue, 12);
  });
  const before = byName('ATTITUDE').length;
  await sleep(2000);
  const rate = (byName('ATTITUDE').length - before) / 2;
  check('after a restart ATTITUDE keeps the stored rate', () => {
    assert.ok(Math.abs(rate - 12) <= 1.5, `${rate} Hz`);
  });
  send(paramSet(-30, key, 'ROLL_GAIN_D'));
  await until('the roll gain echoed', () => byName('PARAM_VALUE')
    .some((m) => m.data.paramId === 'ROLL_GAIN_D' && m.data.paramValue === -30));
  await sleep(200);
});

check('the settings record: what the second run started with, and the change with its time', () => {
  const lines = fs.readFileSync(path.join(workDir, 'output', 'Settings_2.txt'), 'utf8')
    .split('\n');
  assert.ok(lines.includes('telemetry_attitude_hz = 12'));
  assert.ok(lines.includes('pitch_gain_p = 0'));
  assert.ok(lines.includes('roll_gain_d = -35'));
  assert.ok(lines.some((l) => /^roll_gain_d = -30 +# changed in flight at \d{4}-\d\d-\d\dT/.test(l)));
  assert.ok(!fs.existsSync(path.join(workDir, 'output', 'Settings_1.txt')),
    'no record without a settings file');
});

console.log(failures === 0 ? 'all passed' : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
