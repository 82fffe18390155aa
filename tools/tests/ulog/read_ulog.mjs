// Reads a ULog file with @foxglove/ulog, a reader nobody here wrote, and prints what it found
// as JSON: the information, the parameters, each topic's fields and messages, the logged
// strings. halvane-ulog's test holds this against the text logs it came from.
import { ULog } from "@foxglove/ulog";
import { FileReader } from "@foxglove/ulog/node.js";

const file = new ULog(new FileReader(process.argv[2]));
await file.open();
const plain = (value) =>
  typeof value === "bigint" ? Number(value)
  : Array.isArray(value) ? value.map(plain)
  : typeof value === "number" && !Number.isFinite(value) ? String(value)
  : value;
const out = { information: {}, parameters: {}, topics: {}, logs: [] };
for (const [key, value] of file.header.information) out.information[key] = plain(value);
for (const [key, entry] of file.header.parameters) out.parameters[key] = entry.value;
for (const [id, sub] of file.subscriptions) {
  out.topics[sub.name] = { id, fields: sub.fields.map((f) => f.name), messages: [] };
}
const byId = new Map([...file.subscriptions].map(([id, sub]) => [id, out.topics[sub.name]]));
for await (const message of file.readMessages()) {
  if (message.type === "D".charCodeAt(0)) {
    const row = {};
    for (const [key, value] of Object.entries(message.value)) row[key] = plain(value);
    byId.get(message.msgId).messages.push(row);
  } else if (message.type === "L".charCodeAt(0)) {
    out.logs.push({ level: message.logLevel, timestamp: Number(message.timestamp),
                    text: message.message });
  }
}
out.timeRange = file.timeRange().map(Number);
process.stdout.write(JSON.stringify(out));
