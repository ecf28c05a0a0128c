// The same edit as bench_jsonc_file with the jsonc-parser package: modify + applyEdits of model.name on the
// file given, timed in this process. Prints the median milliseconds of one edit.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const { applyEdits, modify } = createRequire(import.meta.url)("jsonc-parser");

const [file, runs = "15"] = process.argv.slice(2);
const text = readFileSync(file, "utf8");
const times = [];
for (let i = 0; i < Number(runs) + 2; i++) {
  const start = process.hrtime.bigint();
  const out = applyEdits(text, modify(text, ["model", "name"], "new", { formattingOptions: { insertSpaces: true, tabSize: 2 } }));
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (!out.includes('"new"')) throw new Error("edit failed");
  if (i >= 2) times.push(ms); // two warm-up edits
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(3));
