// A small WebDriver client for WebKitWebDriver driving build/quorvanel-rig.
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// True once the page's own code has rendered: the document has loaded and the start page drawn
// ahead of the code (whose style sheet the page's first render removes) has been replaced. The
// drawn markup looks the same but answers nothing.
export const PAGE_UP = "document.readyState === 'complete' && document.getElementById('first-frame-styles') === null";

export class Driver {
  static async start(env) {
    const port = await freePort();
    const proc = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    const driver = new Driver(port, proc, () => stderr);
    for (let i = 0; i < 100; i++) {
      try {
        const status = await driver.request('GET', '/status');
        if (status?.ready !== false) return driver;
      } catch { /* not listening yet */ }
      await sleep(50);
    }
    proc.kill();
    throw new Error(`WebKitWebDriver did not start: ${stderr}`);
  }

  constructor(port, proc, stderr) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
    this.stderr = stderr;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (json.value && json.value.error) {
      const err = new Error(`${json.value.error}: ${json.value.message}`);
      err.webdriver = json.value.error;
      throw err;
    }
    return json.value;
  }

  async session(binary, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      const done = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill();
      // The driver waits for its browser to close; one that does not may hold it for minutes, past
      // the test's own limit. A bounded wait, then it is killed.
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10_000);
      await done;
      clearTimeout(timer);
    }
    // An application the driver left behind may still hold the pipe.
    this.proc.stderr.destroy();
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  // Runs page script; the script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.req('POST', '/execute/async', { script, args });
  }
  execute(script, args = []) {
    return this.req('POST', '/execute/sync', { script, args });
  }
  // One bridge call from the page: { ok, value } with the reply text parsed, or { ok: false, message }.
  call(command, args = {}) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       window.webkit.messageHandlers.rig.postMessage({ command, args: JSON.stringify(args) })
         .then((text) => done({ ok: true, text, isString: typeof text === 'string' }),
               (e) => done({ ok: false, message: e.message, isError: e instanceof Error }));`,
      [command, args]);
  }
  url() {
    return this.req('GET', '/url');
  }
  close() {
    return this.req('DELETE', '');
  }
}

// Removes a test's directory while the web process of an ended application may still be writing
// its caches into it: each try lists the tree afresh (the file system's own retries do not see
// files that appear after their first listing), for up to `seconds`.
export function removeTree(dir, seconds = 15) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let waited = 0; ; waited += 100) {
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch (error) {
      if (waited >= seconds * 1000) throw error;
      Atomics.wait(pause, 0, 0, 100);
    }
  }
}
