// The panel page in headless Chromium, served the way the shell serves it,
// with a fake of the shell's global script interface that each test answers
// call by call.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, '../../app/ui');
// In-page measurements shared with the shell's tests of the real web view.
export const PROBES = join(here, 'probes.js');
export const OUTPUT_DIR = process.env.VANTREL_PAGE_OUTPUT || resolve(here, '../../build/page-tests');
const CHROMIUM = process.env.VANTREL_CHROMIUM || '/usr/bin/chromium';

const TYPES = {
    '/index.html': 'text/html; charset=utf-8',
    '/app.js': 'text/javascript; charset=utf-8',
    '/style.css': 'text/css; charset=utf-8',
    '/logo.png': 'image/png',
};

// The application's policy, with the hash of app.js added to the script
// sources as the shell adds it.
export function contentSecurityPolicy() {
    const digest = createHash('sha256').update(readFileSync(join(UI_DIR, 'app.js'))).digest('base64');
    return `default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-${digest}'`;
}

export async function startServer() {
    const policy = contentSecurityPolicy();
    const server = createServer((req, res) => {
        const path = new URL(req.url, 'http://127.0.0.1').pathname;
        const name = path === '/' ? '/index.html' : path;
        if (req.method !== 'GET' || !Object.hasOwn(TYPES, name)) {
            res.writeHead(404, { 'content-security-policy': policy });
            res.end();
            return;
        }
        res.writeHead(200, { 'content-type': TYPES[name], 'content-security-policy': policy, 'cache-control': 'no-store' });
        res.end(readFileSync(join(UI_DIR, name.slice(1))));
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    return {
        url: `http://127.0.0.1:${server.address().port}/index.html`,
        close: () => new Promise((ok) => server.close(ok)),
    };
}

export function launchBrowser() {
    return chromium.launch({ executablePath: CHROMIUM });
}

export class CommandError {
    constructor(text) {
        this.text = text;
    }
}

// A call that waits until the test answers it.
class Gate {
    constructor() {
        this.arrived = new Promise((ok) => (this._arrive = ok));
        this.result = new Promise((ok) => (this._answer = ok));
    }
    answer(value) {
        this._answer({ value });
    }
    fail(text) {
        this._answer({ error: text });
    }
}

// The native side as the page sees it: every call recorded, answered by the
// test's handler for its name (a value, a function of the arguments, or an
// error), or held until the test answers it.
export class FakeShell {
    constructor(page) {
        this.page = page;
        this.calls = [];
        this.handlers = new Map();
        this.gates = new Map();
        this.busy = 0;
    }
    answer(name, value) {
        this.handlers.set(name, typeof value === 'function' ? value : () => value);
        return this;
    }
    fail(name, text) {
        this.handlers.set(name, () => {
            throw new CommandError(text);
        });
        return this;
    }
    hold(name) {
        const gate = new Gate();
        if (!this.gates.has(name)) this.gates.set(name, []);
        this.gates.get(name).push(gate);
        return gate;
    }
    of(name) {
        return this.calls.filter((c) => c.name === name).map((c) => c.args);
    }
    names() {
        return this.calls.map((c) => c.name);
    }
    sizes() {
        return this.of('window.setSize');
    }
    clear() {
        this.calls = [];
    }
    async handle(name, args) {
        this.calls.push({ name, args });
        const queue = this.gates.get(name);
        if (queue && queue.length > 0) {
            const gate = queue.shift();
            gate._arrive(args);
            return gate.result;
        }
        this.busy++;
        try {
            if (name === 'window.setSize') {
                // The real window follows the asked size; so does the viewport.
                await this.page.setViewportSize({ width: args.width, height: Math.max(1, args.height) });
                return { value: null };
            }
            if (name === 'window.hide') return { value: null };
            const handler = this.handlers.get(name);
            if (!handler) return { error: `no answer for ${name} in this test` };
            return { value: await handler(args) };
        } catch (e) {
            if (e instanceof CommandError) return { error: e.text };
            throw e;
        } finally {
            this.busy--;
        }
    }
}

// Runs in the page before its own script, as the shell's injected interface.
function injectInterface() {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
    const call = (name, args) =>
        window.__fakeShell(name, args === undefined ? null : args).then((r) => {
            if ('error' in r) throw r.error;
            return r.value;
        });
    class LogicalSize {
        constructor(width, height) {
            this.width = width;
            this.height = height;
        }
    }
    const current = {
        setSize: (size) => call('window.setSize', { width: size.width, height: size.height }),
        hide: () => call('window.hide', {}),
    };
    window.vantrel = { invoke: call, currentWindow: () => current, LogicalSize };
}

export const APPS = [
    { id: 'codex', name: 'Codex', covers: ['CLI', 'aplikacja Codex'], state: 'on', detail: '',
        after_switch: 'zamknij i otwórz aplikację Codex; CLI od razu' },
    { id: 'claude-code', name: 'Claude Code', covers: ['terminal (CLI)'], state: 'off', detail: '',
        after_switch: 'nowa sesja Claude Code w terminalu' },
    { id: 'claude-desktop', name: 'Claude Desktop', covers: ['czat', 'Cowork', 'Code'], state: 'not_installed', detail: '',
        after_switch: 'zamknij Claude Desktop (Cmd-Q) i otwórz ponownie' },
];

export function signedIn(account = { email: 'jan.kowalski@firma.pl', prefix: 'vt_3f9a' }, apps = APPS) {
    return { logged_in: true, account, apps };
}

// The apps of APPS with the one of `id` in `state`.
export const withState = (id, state) => APPS.map((a) => (a.id === id ? { ...a, state } : a));

export const SIGNED_OUT = { logged_in: false, account: null, apps: APPS };

export const ACCOUNT = {
    email: null, plan: 'Pro', payment_status: 'active', budget_used_usd: 12.4, budget_limit_usd: 50,
};

// A browser page with the fake interface installed. Starting a page costs
// more than a second, so one is reused: every test loads the panel afresh
// into it with a fake shell of its own.
class Host {
    static async create(browser, { userAgent, without = [] } = {}) {
        const host = new Host();
        host.context = await browser.newContext({ viewport: { width: 360, height: 440 }, userAgent });
        host.page = await host.context.newPage();
        host.shell = null;
        host.problems = [];
        host.page.on('pageerror', (e) => host.problems.push(`page error: ${e.message}`));
        host.page.on('console', (m) => {
            // Chromium asks for a site icon on its own; the shell's web view does not.
            if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) host.problems.push(`console: ${m.text()}`);
        });
        await host.page.exposeFunction('__fakeShell', (name, args) =>
            host.shell ? host.shell.handle(name, args) : { error: 'no test is running' });
        await host.page.addInitScript(injectInterface);
        await host.page.addInitScript({ path: PROBES });
        if (without.length > 0) {
            await host.page.addInitScript((names) => {
                for (const name of names) delete window.vantrel[name];
            }, without);
        }
        return host;
    }
    close() {
        return this.context.close();
    }
}

const CLOCK_START = Date.UTC(2026, 0, 5, 9, 0, 0);

// Loads the page with a fresh fake shell. `answers` are the handlers for the
// calls the page makes at load; `prepare(shell)` may hold some of them.
export async function openPanel(host, url, options = {}) {
    const { colorScheme = 'light', answers = {}, prepare, clock = false } = options;
    const page = host.page;
    const shell = new FakeShell(page);
    shell.answer('status', SIGNED_OUT).answer('check_update', null).answer('account', null).answer('autostart', false);
    for (const [name, value] of Object.entries(answers)) {
        if (value instanceof CommandError) shell.fail(name, value.text);
        else shell.answer(name, value);
    }
    if (prepare) prepare(shell);
    await page.goto('about:blank');
    host.shell = shell;
    host.problems.length = 0;
    await page.emulateMedia({ colorScheme });
    await page.setViewportSize({ width: 360, height: 440 });
    if (clock) await page.clock.install({ time: CLOCK_START });
    await page.goto(url);
    const panel = new Panel(page, shell, host.problems);
    await panel.settle();
    if (clock) {
        // From here the page's time moves only when the test runs it. The
        // jump lies well beyond the load and before the page's first timer.
        await page.clock.pauseAt(CLOCK_START + 60_000);
        await panel.settle();
    }
    return panel;
}

export class Panel {
    constructor(page, shell, problems) {
        this.page = page;
        this.shell = shell;
        this.problems = problems;
    }

    // Waits until no call is being answered and the page has had its turn.
    async settle() {
        let quiet = 0;
        while (quiet < 3) {
            await new Promise((ok) => setTimeout(ok, 15));
            await this.page.evaluate(() => 0);
            quiet = this.shell.busy === 0 ? quiet + 1 : 0;
        }
    }

    text(selector) {
        return this.page.locator(selector).innerText();
    }
    textContent(selector) {
        return this.page.locator(selector).evaluate((e) => e.textContent);
    }
    isHidden(selector) {
        return this.page.locator(selector).evaluate((e) => e.hidden);
    }
    hasClass(selector, name) {
        return this.page.locator(selector).evaluate((e, n) => e.classList.contains(n), name);
    }

    async click(selector) {
        await this.page.locator(selector).click();
        await this.settle();
    }

    async submit(formSelector, inputSelector, value) {
        await this.page.locator(inputSelector).fill(value);
        await this.page.locator(inputSelector).press('Enter');
        await this.settle();
    }

    rows() {
        return this.page.locator('#apps li').evaluateAll((items) =>
            items.map((li) => ({
                className: li.className,
                title: li.querySelector('.title').textContent,
                covers: li.querySelector('.covers').textContent,
                hints: [...li.querySelectorAll('.hint')].map((h) => h.textContent),
                reopen: li.querySelector('.reopen button')?.textContent ?? null,
                on: li.querySelector('input').checked,
                disabled: li.querySelector('input').disabled,
                label: li.querySelector('input').getAttribute('aria-label'),
            })));
    }

    async message(selector) {
        return this.page.locator(selector).evaluate((e) => ({ text: e.textContent, error: e.classList.contains('error') }));
    }

    // One of the measurements of probes.js.
    probe(name, ...args) {
        return this.page.evaluate(([n, a]) => window.vantrelProbes[n](...a), [name, args]);
    }

    // Keyboard focus on a control, as a Tab key press would leave it.
    async keyboardFocus(selector) {
        await this.page.keyboard.press('Tab');
        await this.page.locator(selector).focus();
    }

    // The drawn pixels of a control and `pad` pixels around it: width, height
    // and RGBA bytes row by row.
    async pixels(selector, pad = 0) {
        const r = await this.probe('box', selector);
        const clip = { x: r.left - pad, y: r.top - pad, width: r.width + 2 * pad, height: r.height + 2 * pad };
        const png = await this.page.screenshot({ clip });
        return this.page.evaluate(async (data) => {
            const img = new Image();
            img.src = `data:image/png;base64,${data}`;
            await img.decode();
            const canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(img, 0, 0);
            return { width: canvas.width, height: canvas.height, data: [...ctx.getImageData(0, 0, canvas.width, canvas.height).data] };
        }, png.toString('base64'));
    }

    // The window was last asked for 360 × the rounded-up height of `panel`.
    async assertFitted() {
        const height = await this.probe('panelHeight');
        const sizes = this.shell.sizes();
        assert.ok(sizes.length > 0, 'the window size was never set');
        assert.deepEqual(sizes[sizes.length - 1], { width: 360, height });
    }

    // No policy violation, no uncaught error, no console error.
    async assertClean() {
        const violations = await this.page.evaluate(() => window.__violations);
        assert.deepEqual(violations, []);
        assert.deepEqual(this.problems, []);
    }

    async screenshot(name) {
        mkdirSync(OUTPUT_DIR, { recursive: true });
        await this.page.screenshot({ path: join(OUTPUT_DIR, `${name}.png`) });
    }
}

// One browser, server and reused page per suite (call inside describe);
// every panel a test opened must end clean.
export function setup() {
    const env = { browser: null, server: null, host: null, opened: [] };
    before(async () => {
        env.server = await startServer();
        env.browser = await launchBrowser();
        env.host = await Host.create(env.browser);
    });
    after(async () => {
        await env.browser?.close();
        await env.server?.close();
    });
    // A page of its own for the fake clock, another user agent or an
    // interface that lacks members (`without`).
    env.open = async (options = {}) => {
        const own = options.clock || options.userAgent || options.without;
        const host = own ? await Host.create(env.browser, options) : env.host;
        const panel = await openPanel(host, env.server.url, options);
        env.opened.push({ panel, host: own ? host : null });
        return panel;
    };
    afterEach(async () => {
        const opened = env.opened.splice(0);
        try {
            for (const { panel } of opened) await panel.assertClean();
        } finally {
            for (const { host } of opened) await host?.close();
            if (env.host) env.host.shell = null;
        }
    });
    return env;
}
