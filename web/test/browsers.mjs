// The three engines behind one small interface, for the page's tests: Chromium and Firefox
// through puppeteer-core (Firefox over WebDriver BiDi), WebKitGTK through its WebDriver and
// selenium-webdriver. Each is Debian's, found where Debian puts it.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";
import { Builder, By, Capabilities, Key } from "selenium-webdriver";

export const engines = ["chromium", "firefox", "webkit"];

// The test hands the browsers file names in UTF-8, which Chromium in the POSIX locale reads as
// ASCII and cannot find.
const env = { ...process.env, LC_ALL: "C.UTF-8" };

/// A browser with one page: goto(url), upload(selector, paths), run(source, ...args) to call
/// the async function `source` in the page and get its result, tab() to press the Tab key,
/// at(url, width) to open the page at a window's width, requests() for the URLs the page asked
/// for, screenshot(path), close(), and pid, the process whose descendants are the browser's.
/// With `{ wasm: false }`, WebAssembly is turned off, where the engine has a switch for it
/// (Chromium and Firefox). WebKitGTK takes screenshots only with `{ composited: true }`.
export async function launch(engine, { wasm = true, composited = false } = {}) {
  switch (engine) {
    case "chromium":
      // Chromium's sandbox needs user namespaces, which root has no use for.
      return viaPuppeteer({
        executablePath: "/usr/bin/chromium",
        args: [
          ...(process.getuid() === 0 ? ["--no-sandbox"] : []),
          ...(wasm ? [] : ["--js-flags=--jitless"]),
        ],
      });
    case "firefox":
      return viaPuppeteer({
        browser: "firefox",
        executablePath: "/usr/bin/firefox-esr",
        extraPrefsFirefox: wasm ? {} : { "javascript.options.wasm": false },
      });
    case "webkit":
      return viaWebDriver(composited);
    default:
      throw new Error(`no engine ${engine}: one of ${engines.join(", ")}`);
  }
}

async function viaPuppeteer(options) {
  // Hang guards, for a loaded machine: puppeteer's own are 30 s.
  const browser = await puppeteer.launch({ headless: true, env, timeout: 120000, ...options });
  const page = await browser.newPage();
  page.setDefaultTimeout(120000);
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => requests.push(`page error: ${error.message}`));
  return {
    goto: (url) => page.goto(url),
    upload: async (selector, paths) => (await page.$(selector)).uploadFile(...paths),
    run: (source, ...args) => page.evaluate(`(${source})(...${JSON.stringify(args)})`),
    tab: () => page.keyboard.press("Tab"),
    at: async (url, width) => {
      await page.setViewport({ width, height: 900 });
      await page.goto(url);
    },
    requests: async () => requests,
    screenshot: (path) => page.screenshot({ path }),
    close: () => browser.close(),
    pid: browser.process().pid,
  };
}

async function freePort() {
  const server = createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  return port;
}

// Debian's MiniBrowser, in the library folder of the machine's architecture.
function miniBrowser() {
  for (const folder of readdirSync("/usr/lib")) {
    const path = `/usr/lib/${folder}/webkit2gtk-4.1/MiniBrowser`;
    if (existsSync(path)) {
      return path;
    }
  }
  throw new Error("no /usr/lib/*/webkit2gtk-4.1/MiniBrowser: install webkit2gtk-driver");
}

const MINIBROWSER_WIDTH = 447;

// WebKitGTK's WebDriver starts its MiniBrowser, which needs a display: xvfb-run gives one.
async function viaWebDriver(composited) {
  const port = await freePort();
  // Without a display's GPU, WebKitGTK composites and paints with Mesa's software GL, whose
  // threads crash the page now and then on a loaded machine; its CPU paths need no GL. Its
  // driver's screenshot of a page waits for the compositor, and never ends without it.
  const cpuOnly = { WEBKIT_DISABLE_COMPOSITING_MODE: "1", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" };
  const service = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`], {
    stdio: "ignore",
    env: composited ? env : { ...env, ...cpuOnly },
  });
  const capabilities = new Capabilities({
    browserName: "MiniBrowser",
    "webkitgtk:browserOptions": {
      binary: miniBrowser(),
      args: ["--automation"],
    },
  });
  let driver = null;
  for (let tries = 0; driver === null; tries += 1) {
    try {
      driver = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities(capabilities)
        .build();
    } catch (error) {
      if (tries === 300) {
        service.kill();
        throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 200));  // the driver is starting: a minute
    }
  }
  const run = async (source, ...args) => {
    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (${source})(...${JSON.stringify(args)}).then(
         (value) => done({ value }), (error) => done({ error: String(error) }));`,
    );
    if (result.error !== undefined) {
      throw new Error(result.error);
    }
    return result.value;
  };
  return {
    // WebDriver shows no requests: the page's own record of what it loaded stands in.
    goto: (url) => driver.get(url),
    // Straight to the driver: selenium-webdriver's sendKeys spreads every character of the
    // text into one call, which overflows the stack for a few thousand paths.
    upload: async (selector, paths) => {
      const element = await (await driver.findElement(By.css(selector))).getId();
      const session = (await driver.getSession()).getId();
      const answer = await fetch(
        `http://127.0.0.1:${port}/session/${session}/element/${element}/value`,
        { method: "POST", body: JSON.stringify({ text: paths.join("\n") }) },
      );
      if (!answer.ok) {
        throw new Error(`the driver refused the files: ${await answer.text()}`);
      }
    },
    run,
    tab: () => driver.actions().sendKeys(Key.TAB).perform(),
    // MiniBrowser makes no window narrower than 447 px: a narrower page is shown in a frame of
    // that width, which the driver then works in.
    at: async (url, width) => {
      await driver.switchTo().defaultContent();
      if (width >= MINIBROWSER_WIDTH) {
        await driver.manage().window().setRect({ width, height: 900 });
        await driver.get(url);
        return;
      }
      await driver.manage().window().setRect({ width: 1280, height: 900 });
      const frame = join(mkdtempSync(join(tmpdir(), "lptconv-frame-")), "frame.html");
      writeFileSync(frame, `<!DOCTYPE html><html><body style="margin:0"><iframe src="${url}" ` +
        `style="width:${width}px;height:880px;border:0"></iframe></body></html>`);
      await driver.get(pathToFileURL(frame).href);
      await driver.switchTo().frame(0);
      await driver.wait(async () =>
        (await driver.executeScript("return document.readyState")) === "complete", 60000);
    },
    requests: () =>
      run("async () => performance.getEntriesByType('resource').map((entry) => entry.name)"),
    screenshot: async (path) => {
      if (!composited) {
        throw new Error("WebKitGTK takes screenshots only when launched with { composited: true }");
      }
      const { writeFile } = await import("node:fs/promises");
      await writeFile(path, await driver.takeScreenshot(), "base64");
    },
    close: async () => {
      await driver.quit();
      service.kill();
    },
    pid: service.pid,
  };
}
