// How the page looks: colour tokens, the translucent macOS variant, sizes that
// the fitted window depends on, and screenshots for a person to look at.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, APPS, SIGNED_OUT, setup, signedIn } from './harness.mjs';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)';

const TOKENS = ['--bg', '--surface', '--text', '--text-2', '--text-3', '--border', '--control', '--on',
    '--accent-bg', '--accent', '--warn', '--danger', '--ok', '--radius'];
const LIGHT = ['#f7f7f5', '#ffffff', '#1a1a19', '#5f5e5a', '#888780', 'rgba(0, 0, 0, 0.09)', 'rgba(0, 0, 0, 0.12)',
    '#34a853', '#e6f1fb', '#185fa5', '#8a5a0b', '#a32d2d', '#2f7a36', '8px'];
const DARK = ['#1f1f1e', '#2a2a29', '#efefed', '#b4b2a9', '#888780', 'rgba(255, 255, 255, 0.08)', 'rgba(255, 255, 255, 0.18)',
    '#3fb950', '#0c447c', '#b5d4f4', '#efb45a', '#f09595', '#97c459', '8px'];

const tokens = (panel) => panel.page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return names.map((n) => style.getPropertyValue(n).trim());
}, TOKENS);

const box = (panel, selector) => panel.page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { width: r.width, height: r.height };
});

const style = (panel, selector, props, pseudo) => panel.page.locator(selector).first().evaluate((e, [p, ps]) => {
    const s = getComputedStyle(e, ps);
    return Object.fromEntries(p.map((k) => [k, s.getPropertyValue(k)]));
}, [props, pseudo ?? null]);

// Codex on and waiting for a restart, Claude Code off, Claude Desktop waiting
// for its profile; the banner, a billing line, a test result and a note.
async function busyPanel(env, options) {
    const apps = [APPS[0], APPS[1], { ...APPS[2], state: 'pending' }];
    const panel = await env.open({
        ...options,
        answers: {
            status: signedIn(undefined, apps),
            account: ACCOUNT,
            autostart: true,
            switch: { status: signedIn(undefined, apps), notes: [], restart: 'Codex' },
            check_update: { version: '0.2.0', notes: null },
            test: [
                { gateway: 'claude', result: 'ok', message: 'działa (200)' },
                { gateway: 'codex', result: 'gateway_down', message: 'bramka nie odpowiada (502)' },
            ],
        },
    });
    await panel.page.locator('#apps input').first().click({ force: true });
    await panel.settle();
    await panel.click('#test');
    return panel;
}

describe('look', () => {
    const env = setup();

    for (const [scheme, values] of [['light', LIGHT], ['dark', DARK]]) {
        it(`colour tokens: ${scheme}`, async () => {
            const panel = await env.open({ colorScheme: scheme });
            assert.deepEqual(await tokens(panel), values);
            assert.deepEqual(await style(panel, 'body', ['background-color', 'font-size', 'line-height', 'overflow']),
                { 'background-color': scheme === 'light' ? 'rgb(247, 247, 245)' : 'rgb(31, 31, 30)', 'font-size': '13px', 'line-height': '18.85px', overflow: 'hidden' });
        });
    }

    for (const [scheme, surface, primary] of [['light', 'rgba(255, 255, 255, 0.55)', 'rgb(255, 255, 255)'], ['dark', 'rgba(255, 255, 255, 0.06)', 'rgb(17, 17, 17)']]) {
        it(`translucent look on macOS: ${scheme}`, async () => {
            const panel = await env.open({ colorScheme: scheme, userAgent: MAC });
            assert.equal(await panel.hasClass('html', 'mac'), true);
            const [bg, surf] = await tokens(panel);
            assert.deepEqual([bg, surf], ['transparent', surface]);
            assert.equal((await style(panel, 'body', ['background-color']))['background-color'], 'rgba(0, 0, 0, 0)');
            assert.equal((await style(panel, '[data-provider=google]', ['color']))['color'], primary);
        });
    }

    it('elsewhere the page is not translucent', async () => {
        const panel = await env.open();
        assert.equal(await panel.hasClass('html', 'mac'), false);
    });

    it('sizes: logo, avatar, switch and its knob, icons', async () => {
        const panel = await busyPanel(env);
        assert.deepEqual(await box(panel, '#avatar'), { width: 34, height: 34 });
        assert.deepEqual(await box(panel, '#apps .switch'), { width: 36, height: 22 });
        assert.deepEqual(await box(panel, '#apps .switch input'), { width: 36, height: 22 });
        assert.deepEqual(await box(panel, '#apps .icon svg'), { width: 20, height: 20 });
        assert.deepEqual(await style(panel, '#apps .switch span', ['top', 'left', 'width', 'height', 'box-shadow', 'transition-duration'], '::after'),
            { top: '2px', left: '2px', width: '18px', height: '18px', 'box-shadow': 'rgba(0, 0, 0, 0.3) 0px 1px 2px 0px', 'transition-duration': '0.15s' });
        // On: the track turns --on and the knob sits 14px to the right.
        await panel.page.waitForTimeout(300);
        assert.deepEqual(await style(panel, '#apps li:nth-child(1) .switch span', ['transform'], '::after'), { transform: 'matrix(1, 0, 0, 1, 14, 0)' });
        assert.equal((await style(panel, '#apps li:nth-child(1) .switch span', ['background-color']))['background-color'], 'rgb(52, 168, 83)');
        assert.equal((await style(panel, '#apps li:nth-child(1) .switch input', ['opacity']))['opacity'], '0');
    });

    it('a missing app: faded track, arrow cursor, faint title', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        assert.equal((await style(panel, '#apps li.missing .switch span', ['opacity'])).opacity, '0.4');
        assert.equal((await style(panel, '#apps li.missing .switch input', ['cursor'])).cursor, 'default');
        assert.equal((await style(panel, '#apps li.missing .title', ['color'])).color, 'rgb(136, 135, 128)');
    });

    it('logo: a 128 × 128 picture shown at 32 × 32', async () => {
        const panel = await env.open();
        const logo = await panel.page.locator('.brand img').evaluate((img) =>
            ({ natural: [img.naturalWidth, img.naturalHeight], shown: [img.width, img.height], alt: img.alt }));
        assert.deepEqual(logo, { natural: [128, 128], shown: [32, 32], alt: '' });
        // A light tile on a transparent ground, its ink darkest at the waist.
        const pixels = await panel.page.locator('.brand img').evaluate((img) => {
            const canvas = document.createElement('canvas');
            canvas.width = canvas.height = 128;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(img, 0, 0);
            const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
            const darkest = (y0, y1) => {
                let min = 255;
                for (let y = y0; y < y1; y++) for (let x = 20; x < 108; x++) min = Math.min(min, at(x, y)[0]);
                return min;
            };
            return { corner: at(1, 1), edge: at(64, 10), waist: darkest(60, 68), rim: darkest(24, 32) };
        });
        assert.equal(pixels.corner[3], 0);
        assert.equal(pixels.edge[3], 255);
        assert.ok(pixels.edge[0] > 230, `tile ${pixels.edge}`);
        assert.ok(pixels.waist < pixels.rim, `waist ${pixels.waist}, rim ${pixels.rim}`);
    });

    it('empty message lines, empty results and a hidden banner take no height', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        for (const id of ['#notes', '#test-results', '#update']) assert.equal((await box(panel, id)).height, 0, id);
        // Laid out as a row, the banner is still not displayed while hidden.
        assert.equal((await style(panel, '#update', ['display'])).display, 'none');
        // The signed-in view ends 16px below the checkbox line: no blank band.
        const gap = await panel.page.evaluate(() =>
            document.getElementById('panel').getBoundingClientRect().bottom - document.querySelector('.check').getBoundingClientRect().bottom);
        assert.equal(gap, 16);
        await panel.assertFitted();
    });

    it('a long e-mail ends in an ellipsis on one line', async () => {
        const email = `${'bardzo.dlugi.adres.'.repeat(4)}@przyklad-firmy-z-dluga-nazwa.pl`;
        const panel = await env.open({ answers: { status: signedIn({ email, prefix: 'x' }) } });
        const who = await panel.page.locator('#who').evaluate((e) =>
            ({ cut: e.scrollWidth > e.clientWidth, lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)), overflow: getComputedStyle(e).textOverflow }));
        assert.deepEqual(who, { cut: true, lines: 1, overflow: 'ellipsis' });
        const width = await panel.page.evaluate(() => document.documentElement.scrollWidth);
        assert.equal(width, 360);
    });

    // The RGB of a pixel of `pixels()`.
    const at = (px, x, y) => px.data.slice(4 * (y * px.width + x), 4 * (y * px.width + x) + 3);
    const near = (got, want, what) => assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 3), `${what}: ${got} is not ${want}`);
    const DRAWN = {
        light: { surface: [255, 255, 255], on: [52, 168, 83], danger: 'rgb(163, 45, 45)' },
        dark: { surface: [42, 42, 41], on: [63, 185, 80], danger: 'rgb(240, 149, 149)' },
    };

    for (const scheme of ['light', 'dark']) {
        it(`start at login: a focus ring for the keyboard and a box in the page's colours (${scheme})`, async () => {
            const panel = await env.open({ colorScheme: scheme, answers: { status: signedIn() } });
            const rest = await panel.pixels('#autostart', 5);
            near(at(rest, 12, 12), DRAWN[scheme].surface, 'the empty box');
            await panel.keyboardFocus('#autostart');
            assert.deepEqual(await panel.probe('focused'), { name: '#autostart', ring: true });
            const focused = await panel.pixels('#autostart', 5);
            let changed = 0;
            for (let i = 0; i < rest.data.length; i += 4) if (rest.data[i] !== focused.data[i] || rest.data[i + 2] !== focused.data[i + 2]) changed++;
            assert.ok(changed >= 40, `the focus ring changes ${changed} pixels`);
            await panel.screenshot(`autostart-focused-${scheme}`);
            panel.shell.answer('autostart', true);
            await panel.page.keyboard.press('Space');
            await panel.settle();
            assert.equal(await panel.page.locator('#autostart').isChecked(), true);
            await panel.page.locator('#autostart').blur();
            near(at(await panel.pixels('#autostart', 5), 7, 7), DRAWN[scheme].on, 'the ticked box');
        });

        it(`the armed logout button keeps its danger colour in every state (${scheme})`, async () => {
            // The clock stands still: the button stays armed however long this takes.
            const panel = await env.open({ colorScheme: scheme, answers: { status: signedIn() }, clock: true });
            const logout = panel.page.locator('#logout');
            await logout.click();
            await panel.page.mouse.move(0, 0);
            await panel.settle();
            const colour = async () => (await panel.probe('style', '#logout', ['color'])).color;
            const states = [
                ['hovered', () => logout.hover()],
                ['pressed', () => panel.page.mouse.down()],
                ['focused by keyboard, the pointer away', async () => {
                    // Released outside the button: no click, it stays armed.
                    await panel.page.mouse.move(0, 0);
                    await panel.page.mouse.up();
                    await panel.keyboardFocus('#logout');
                }],
            ];
            assert.equal(await colour(), DRAWN[scheme].danger, 'armed');
            for (const [state, enter] of states) {
                await enter();
                assert.equal(await colour(), DRAWN[scheme].danger, state);
            }
            assert.equal(await panel.textContent('#logout'), 'Na pewno?');
            assert.deepEqual(panel.shell.of('logout'), []);
            await panel.screenshot(`logout-armed-focused-${scheme}`);
        });

        it(`a long unbroken text in the update banner wraps within its free width (${scheme})`, async () => {
            const url = 'https://dl.vantrel.ai/releases/0.2.0/vantrel-0.2.0-x86_64-unknown-linux-gnu.tar.gz.sig';
            const panel = await env.open({ colorScheme: scheme, answers: { status: signedIn(), check_update: { version: '0.2.0', notes: null } } });
            panel.shell.fail('install_update', `Download request failed: ${url}: status 404`);
            await panel.click('#update-install');
            assert.equal(await panel.textContent('#update-text'), `Aktualizacja nie powiodła się: Download request failed: ${url}: status 404`);
            const banner = await panel.probe('banner');
            assert.ok(banner.textRight <= banner.buttonLeft - 8, `text ends at ${banner.textRight}, the button starts at ${banner.buttonLeft}`);
            assert.deepEqual([banner.bannerRight, banner.pageWidth], [344, 360]);
            await panel.assertFitted();
            await panel.screenshot(`update-long-failure-${scheme}`);
        });
    }

    // Arming logout shows its note; the button the pointer is on stays put.
    const notesBefore = [
        { name: 'no note showing', act: async () => {} },
        {
            name: 'a one-line note showing',
            act: async (panel) => {
                panel.shell.answer('switch', { status: signedIn(), notes: [], restart: null });
                await panel.page.locator('#apps input').nth(1).click({ force: true });
                await panel.settle();
                assert.equal(await panel.textContent('#notes'), 'Dalej: nowa sesja Claude Code w terminalu.');
            },
        },
        {
            name: 'an error of two lines showing',
            act: async (panel) => {
                panel.shell.fail('switch', 'cannot write settings.json:\nthe disk is full');
                await panel.page.locator('#apps input').nth(1).click({ force: true });
                await panel.settle();
            },
        },
    ];
    for (const c of notesBefore) {
        it(`arming logout leaves the button where it was: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn(), account: ACCOUNT } });
            await c.act(panel);
            const before = await panel.probe('box', '#logout');
            await panel.click('#logout');
            assert.equal(await panel.textContent('#logout'), 'Na pewno?');
            assert.equal(await panel.textContent('#notes'), 'Wylogowanie przywróci oryginalne ustawienia wszystkich aplikacji.');
            // The longer text widens it to the left only: wherever the
            // pointer was on it, it still is.
            const armed = await panel.probe('box', '#logout');
            assert.deepEqual([armed.top, armed.bottom, armed.right], [before.top, before.bottom, before.right]);
            assert.ok(armed.left <= before.left);
            // The note shows below the footer; the document keeps its order.
            assert.ok((await panel.probe('box', '#notes')).top >= (await panel.probe('box', 'footer')).bottom);
            assert.equal(await panel.page.evaluate(() => document.getElementById('notes').nextElementSibling.tagName), 'FOOTER');
            await panel.assertFitted();
        });
    }

    for (const scheme of ['light', 'dark']) {
        it(`screenshots: ${scheme}`, async () => {
            const out = await env.open({ colorScheme: scheme, answers: { status: SIGNED_OUT } });
            await out.assertFitted();
            await out.screenshot(`signed-out-${scheme}`);
            await out.page.locator('#paste summary').click();
            await out.settle();
            await out.page.locator('#email').fill('anna');
            await out.page.locator('#email').press('Enter');
            await out.settle();
            await out.assertFitted();
            await out.screenshot(`signed-out-open-${scheme}`);
            const panel = await busyPanel(env, { colorScheme: scheme });
            await panel.page.mouse.move(0, 0);
            await panel.page.waitForTimeout(300);
            await panel.assertFitted();
            await panel.screenshot(`signed-in-${scheme}`);
            await panel.page.evaluate(() => {
                document.getElementById('update').hidden = true;
            });
            await panel.page.locator('#logout').click();
            await panel.settle();
            await panel.screenshot(`signed-in-logout-${scheme}`);
        });
    }
});
