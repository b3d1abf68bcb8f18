// What the platform's browser tests share: the skip when a run has no web build, the command line,
// the browser, and how a run ends (0 passed, 1 failed, 77 skipped).
import fs from 'node:fs';
import path from 'node:path';

import { findChromium, parseArgs } from '../web/harness.mjs';

const kSkipped = 77;

// The arguments and Chromium's path, once the file `needed` of the folder given as --`flag` exists;
// null when VELMORA_SKIP_WEB=1.
export function setUp(flag, needed) {
  if (process.env.VELMORA_SKIP_WEB === '1') {
    console.log('skipped: VELMORA_SKIP_WEB=1 (no web build in this run)');
    return null;
  }
  const args = parseArgs(process.argv.slice(2));
  const chromium = findChromium(args.chromium);
  if (!chromium) throw new Error('missing: Chromium (install the chromium package, or set VELMORA_CHROMIUM)');
  if (!fs.existsSync(path.join(args[flag] || '', needed)))
    throw new Error(`missing: ${needed} in ${args[flag]} (bash scripts/web.sh)`);
  return { args, chromium };
}

// Runs `test` (given what setUp found) and exits with its outcome.
export function run(flag, needed, test) {
  Promise.resolve()
    .then(() => setUp(flag, needed))
    .then((found) => (found ? test(found).then(() => 0) : kSkipped))
    .then(
      (code) => process.exit(code),
      (e) => {
        console.error(`FAILED: ${e.stack || e}`);
        process.exit(1);
      },
    );
}
