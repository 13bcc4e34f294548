// Builds the interface into dist/. Several build folders may build it at the same time (each
// configures the whole tree), so the work is serialised with a lock folder next to package.json;
// the npm packages are installed from the lock file first when they are missing or stale.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const lock = join(web, '.build-lock');
const STALE_MS = 15 * 60 * 1000;

function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function holderGone() {
  try {
    const pid = Number(readFileSync(join(lock, 'pid'), 'utf8'));
    if (!pid) return Date.now() - statSync(lock).mtimeMs > 10_000;
    process.kill(pid, 0);
    return Date.now() - statSync(lock).mtimeMs > STALE_MS;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

function acquire() {
  for (;;) {
    try {
      mkdirSync(lock);
      writeFileSync(join(lock, 'pid'), String(process.pid));
      return;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      if (holderGone()) rmSync(lock, { recursive: true, force: true });
      sleep(250);
    }
  }
}

// The programs it starts run on the Node that runs this script (they start "node" by PATH).
const env = { ...process.env, PATH: `${dirname(process.execPath)}:${process.env.PATH ?? ''}` };

function run(cmd, args) {
  const result = spawnSync(cmd, args, { cwd: web, stdio: 'inherit', env });
  if (result.status !== 0) {
    console.error(`${cmd} ${args.join(' ')} failed`);
    process.exitCode = 1;
    return false;
  }
  return true;
}

function packagesStale() {
  const installed = join(web, 'node_modules', '.package-lock.json');
  if (!existsSync(installed)) return true;
  return statSync(join(web, 'package-lock.json')).mtimeMs > statSync(installed).mtimeMs;
}

acquire();
try {
  const ok = !packagesStale() || run('npm', ['ci', '--no-audit', '--no-fund']);
  if (ok) run(join(web, 'node_modules', '.bin', 'vite'), ['build', '--logLevel', 'warn']);
} finally {
  rmSync(lock, { recursive: true, force: true });
}
