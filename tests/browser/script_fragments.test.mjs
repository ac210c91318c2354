// The main initialisation script as the build joins it from its fragments in src/shell/scripts/main/:
// the listed order, one empty line apart, the embedded bytes, and a generator that stops on a fragment
// left out of the order list.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";

const scriptsDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../src/shell/scripts");
const generator = path.join(scriptsDir, "embed_scripts.cmake");

const listed = (() => {
  const match = /set\(QV_MAIN_SCRIPT_FRAGMENTS\s+([^)]*)\)/.exec(fs.readFileSync(generator, "utf8"));
  assert.ok(match, "no fragment order list in embed_scripts.cmake");
  return match[1].split(/\s+/).filter((name) => name !== "");
})();

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-script-fragments-"));
after(() => {
  fs.rmSync(workDir, { recursive: true, force: true });
});

let runs = 0;
function generate(dir, generatorFile = generator) {
  runs += 1;
  const output = path.join(workDir, `embedded-${runs}.cpp`);
  const mainOutput = path.join(workDir, `main-${runs}.js`);
  const result = spawnSync(
    "cmake",
    [`-DQV_SCRIPTS_DIR=${dir}`, `-DQV_OUTPUT=${output}`, `-DQV_MAIN_OUTPUT=${mainOutput}`, "-P", generatorFile],
    { encoding: "utf8" },
  );
  assert.equal(result.error, undefined, "cmake could not be started");
  return {
    status: result.status,
    stderr: result.stderr,
    cpp: fs.existsSync(output) ? fs.readFileSync(output, "utf8") : null,
    joined: fs.existsSync(mainOutput) ? fs.readFileSync(mainOutput) : null,
  };
}

// A copy of the scripts folder to change.
function copyOfScripts() {
  runs += 1;
  const dir = path.join(workDir, `scripts-${runs}`);
  fs.cpSync(scriptsDir, dir, { recursive: true });
  return dir;
}

// The bytes of the embedded script `name` as the generated source spells them.
function embeddedBytes(cpp, name) {
  const start = cpp.indexOf(`// ${name}\nconstexpr char `);
  assert.notEqual(start, -1, `${name} is not embedded`);
  const array = cpp.slice(start, cpp.indexOf(";\n", start));
  return Buffer.from([...array.matchAll(/\\x([0-9a-f]{2})/g)].map((m) => parseInt(m[1], 16)));
}

describe("main script fragments", () => {
  test("every fragment in main/ is listed once, and only those", () => {
    const present = fs.readdirSync(path.join(scriptsDir, "main")).filter((name) => name.endsWith(".js"));
    assert.deepEqual([...listed].sort(), present.sort());
    assert.equal(new Set(listed).size, listed.length);
    assert.equal(fs.existsSync(path.join(scriptsDir, "main_initialisation.js")), false);
  });

  test("they join in the listed order, one empty line apart, into one script that compiles and is embedded", () => {
    const result = generate(scriptsDir);
    assert.equal(result.status, 0, result.stderr);
    const fragments = listed.map((name) => fs.readFileSync(path.join(scriptsDir, "main", name)));
    const expected = Buffer.concat(fragments.flatMap((bytes, i) => (i === 0 ? [bytes] : [Buffer.from("\n"), bytes])));
    assert.ok(result.joined.equals(expected));
    // The slots are identifiers, so the template itself must compile.
    assert.doesNotThrow(() => new vm.Script(result.joined.toString("utf8"), { filename: "main_initialisation.js" }));
    assert.ok(embeddedBytes(result.cpp, "main_initialisation.js").equals(result.joined));
    const prelude = fs.readFileSync(path.join(scriptsDir, "tab_child_prelude.js"));
    assert.ok(embeddedBytes(result.cpp, "tab_child_prelude.js").equals(prelude));
  });

  test("a fragment missing from the order list stops the generator", () => {
    const dir = copyOfScripts();
    fs.writeFileSync(path.join(dir, "main", "12_forgotten.js"), "  window.__forgotten = 1;\n");
    const result = generate(dir);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /main\/12_forgotten\.js is not in QV_MAIN_SCRIPT_FRAGMENTS/);
    assert.equal(result.cpp, null);
  });

  test("a listed fragment that is gone stops the generator", () => {
    const dir = copyOfScripts();
    fs.rmSync(path.join(dir, "main", listed[1]));
    const result = generate(dir);
    assert.notEqual(result.status, 0);
    assert.ok(result.stderr.includes(`main/${listed[1]} is in QV_MAIN_SCRIPT_FRAGMENTS but missing`), result.stderr);
    assert.equal(result.cpp, null);
  });

  test("a fragment named twice in the order list stops the generator", () => {
    const dir = copyOfScripts();
    const twice = path.join(dir, "embed_scripts.cmake");
    const text = fs.readFileSync(twice, "utf8");
    const changed = text.replace(`  ${listed[2]}\n`, `  ${listed[2]}\n  ${listed[2]}\n`);
    assert.notEqual(changed, text);
    fs.writeFileSync(twice, changed);
    const result = generate(dir, twice);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /names a fragment twice/);
    assert.equal(result.cpp, null);
  });

  test("a fragment with CR LF line endings stops the generator", () => {
    const dir = copyOfScripts();
    const file = path.join(dir, "main", listed[3]);
    fs.writeFileSync(file, fs.readFileSync(file, "utf8").replaceAll("\n", "\r\n"));
    const result = generate(dir);
    assert.notEqual(result.status, 0);
    assert.ok(result.stderr.includes(`main/${listed[3]}: page scripts must use LF line endings`), result.stderr);
    assert.equal(result.cpp, null);
  });

  test("a main_initialisation.js beside the fragments stops the generator", () => {
    const dir = copyOfScripts();
    fs.writeFileSync(path.join(dir, "main_initialisation.js"), "(function () {})();\n");
    const result = generate(dir);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /main_initialisation\.js is joined from main\//);
    assert.equal(result.cpp, null);
  });
});
